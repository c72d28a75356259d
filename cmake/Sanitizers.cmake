# Sanitizer builds: -DTARVIK_SANITIZE=address,undefined (any list that the compiler's
# -fsanitize= takes) instruments every target of the project, the library, the simulator, the
# tests and the tools alike. Any report ends the program with a failure, so that a test run
# under a sanitizer fails on the first finding.
if(TARVIK_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "TARVIK_SANITIZE is for GCC and Clang")
  endif()
  add_compile_options(-fsanitize=${TARVIK_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARVIK_SANITIZE})
  message(STATUS "tarvik: sanitizers ${TARVIK_SANITIZE}")
endif()

# The libFuzzer target (fuzz/) needs Clang; every target then carries the fuzzer's coverage
# instrumentation. Build it in a folder of its own, e.g.
#   CXX=clang++ cmake -S . -B build-fuzz -DTARVIK_BUILD_FUZZ=ON -DTARVIK_SANITIZE=address,undefined
if(TARVIK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARVIK_BUILD_FUZZ needs Clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
