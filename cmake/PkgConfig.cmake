# pkg-config files for builds without CMake: tarvik.pc for the library, tarvik-sim.pc for the
# simulator (which needs the library). Paths follow the install prefix and folders.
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
configure_file(cmake/tarvik.pc.in ${PROJECT_BINARY_DIR}/tarvik.pc @ONLY)
configure_file(cmake/tarvik-sim.pc.in ${PROJECT_BINARY_DIR}/tarvik-sim.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarvik.pc ${PROJECT_BINARY_DIR}/tarvik-sim.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
