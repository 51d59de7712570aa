# The Windows programs, cross-built with mingw-w64 in a build tree of their own inside this one
# (<build>/windows), configured from the same sources with the toolchain file. Building this
# tree builds that one, so `cmake --install` of a Linux build installs the Windows helpers too.
find_program(KOV_MINGW_CXX x86_64-w64-mingw32-g++-posix)
option(KOV_WINDOWS "Cross-build the Windows programs (the application, its unit tests, the Proton bridge, the writer for the tests)" ON)
set(KOV_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)
if(NOT KOV_WINDOWS)
  return()
endif()
if(NOT KOV_MINGW_CXX)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix not found: run scripts/deps, or configure with -DKOV_WINDOWS=OFF "
                      "to build without the Windows programs")
endif()

include(ExternalProject)
set(kov_windows_args
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/mingw-w64.cmake
  -DCMAKE_BUILD_TYPE=Release -DKOV_TESTS=${KOV_TESTS} -DKOV_BENCH=OFF
  -DKOV_BUILD_NUMBER=${KOV_BUILD_NUMBER} -DKOV_VERSION=${KOV_VERSION})
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND kov_windows_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(kov_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KOV_WINDOWS_BINARY_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS ${kov_windows_args}
  BUILD_ALWAYS ON  # its own build tool decides what is out of date
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${KOV_WINDOWS_BINARY_DIR}/kov_driver_control.exe ${KOV_WINDOWS_BINARY_DIR}/kov-shm-bridge.exe
                   ${KOV_WINDOWS_BINARY_DIR}/lmu-writer.exe ${KOV_WINDOWS_BINARY_DIR}/net-probe.exe
                   ${KOV_WINDOWS_BINARY_DIR}/kov_driver_control_next.exe ${KOV_WINDOWS_BINARY_DIR}/update-probe.exe)
