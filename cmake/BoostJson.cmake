# Boost.JSON compiled into the program from its single source file, on both systems: Windows has
# no Boost libraries to link, and Linux distributions name the shared library by its Boost
# version (libboost_json.so.1.81.0), so a program linked to it starts only where that very
# version is installed.
function(kov_boost_json headers)
  # Written only when it differs, so that configuring again rebuilds nothing.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/boost_json.cpp CONTENT "#include <boost/json/src.hpp>\n")
  add_library(kov_boost_json STATIC ${CMAKE_BINARY_DIR}/generated/boost_json.cpp)
  target_link_libraries(kov_boost_json PUBLIC ${headers})
endfunction()
