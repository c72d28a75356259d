# pkg-config files for builds without CMake: tarvik.pc for the library, tarvik-sim.pc for the
# simulator (which needs the library). They are written at install time, for the prefix
# installed to: `cmake --install build --prefix P` may name another one than the configured
# CMAKE_INSTALL_PREFIX. The install folders follow the prefix unless given as absolute paths.
foreach(_tarvik_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_tarvik_dir}}")
    set(TARVIK_PC_${_tarvik_dir} "${CMAKE_INSTALL_${_tarvik_dir}}")
  else()
    set(TARVIK_PC_${_tarvik_dir} "\${prefix}/${CMAKE_INSTALL_${_tarvik_dir}}")
  endif()
endforeach()
# A static library brings its users the definition its headers need and what it links with.
set(TARVIK_PC_CFLAGS "")
set(TARVIK_PC_LIBS_PRIVATE "")
if(NOT BUILD_SHARED_LIBS)
  set(TARVIK_PC_CFLAGS " -DTARVIK_STATIC")
  if(WIN32)
    set(TARVIK_PC_LIBS_PRIVATE "-lsetupapi")
  endif()
endif()
set(TARVIK_PC_REQUIRES_PRIVATE "${TARVIK_HOST_PKG_CONFIG}")
# Everything but the prefix now; the prefix when installing.
set(CMAKE_INSTALL_PREFIX_PC "@CMAKE_INSTALL_PREFIX_PC@")
set(_tarvik_pc_dir ${PROJECT_BINARY_DIR}/pkgconfig)
foreach(_tarvik_pc tarvik tarvik-sim)
  configure_file(cmake/${_tarvik_pc}.pc.in ${_tarvik_pc_dir}/${_tarvik_pc}.pc.in @ONLY)
endforeach()
install(CODE "
  get_filename_component(CMAKE_INSTALL_PREFIX_PC \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  foreach(pc tarvik tarvik-sim)
    file(READ \"${_tarvik_pc_dir}/\${pc}.pc.in\" text)
    string(CONFIGURE \"\${text}\" text @ONLY)
    file(WRITE \"${_tarvik_pc_dir}/\${pc}.pc\" \"\${text}\")
  endforeach()")
install(FILES ${_tarvik_pc_dir}/tarvik.pc ${_tarvik_pc_dir}/tarvik-sim.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
