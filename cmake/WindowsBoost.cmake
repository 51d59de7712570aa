# Boost for the Windows build: header-only, Boost.JSON through its single source file. Only
# Boost's own folder goes on the include path, through a link in the build tree: the Linux
# system's include folder would bring Linux headers into a Windows build.
set(KOV_BOOST_INCLUDE_DIR /usr/include CACHE PATH "The folder that holds Boost's headers (boost/)")
if(NOT EXISTS ${KOV_BOOST_INCLUDE_DIR}/boost/version.hpp)
  message(FATAL_ERROR "Boost's headers are not in ${KOV_BOOST_INCLUDE_DIR}/boost: run scripts/deps or set KOV_BOOST_INCLUDE_DIR")
endif()
set(kov_boost_dir ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${kov_boost_dir})
file(CREATE_LINK ${KOV_BOOST_INCLUDE_DIR}/boost ${kov_boost_dir}/boost SYMBOLIC)
add_library(kov_boost_headers INTERFACE)
target_include_directories(kov_boost_headers SYSTEM INTERFACE ${kov_boost_dir})

include(${CMAKE_CURRENT_LIST_DIR}/BoostJson.cmake)
kov_boost_json(kov_boost_headers)
