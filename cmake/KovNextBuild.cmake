# The application as its next build, for the self-update tests: the same program with the build
# number one higher, written as kov_driver_control_next to the build folder. Its own main and
# window wiring (the two places that read the number) are compiled against a build_info.hpp of
# its own; everything else is the application's libraries. On Linux also a copy of it whose
# window module does not load.
function(kov_add_next_build)
  math(EXPR next "${KOV_BUILD_NUMBER} + 1")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/next-build)
  set(KOV_BUILD_NUMBER ${next})
  set(KOV_VERSION_LABEL "build-${next}")
  configure_file(${CMAKE_SOURCE_DIR}/src/app/build_info.hpp.in ${dir}/app/build_info.hpp @ONLY)
  add_executable(kov_driver_control_next ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${CMAKE_SOURCE_DIR}/src/app/wire_views.cpp)
  target_include_directories(kov_driver_control_next BEFORE PRIVATE ${dir})
  target_compile_options(kov_driver_control_next PRIVATE ${KOV_WARNINGS})
  target_link_libraries(kov_driver_control_next PRIVATE kov_app kov_web)
  set_target_properties(kov_driver_control_next PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(WIN32)
    kov_windows_program(kov_driver_control_next)
  else()
    # The same next build with a window module that does not load: an update whose windows
    # cannot open where the build before it showed them.
    add_executable(kov_driver_control_next_unloadable ${CMAKE_SOURCE_DIR}/src/app/main.cpp
                   ${CMAKE_SOURCE_DIR}/src/app/wire_views.cpp ${CMAKE_SOURCE_DIR}/tests/builds/unloadable_window_module.cpp)
    target_include_directories(kov_driver_control_next_unloadable BEFORE PRIVATE ${dir})
    target_compile_options(kov_driver_control_next_unloadable PRIVATE ${KOV_WARNINGS})
    target_link_libraries(kov_driver_control_next_unloadable PRIVATE kov_app kov_web)
    set_target_properties(kov_driver_control_next_unloadable PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()
