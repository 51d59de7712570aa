include(${CMAKE_CURRENT_LIST_DIR}/incbin.cmake)

# kov_embed(target FUNC root_dir): embeds every file below root_dir into target as the tree
# returned by kov::embedded::FUNC(). Changing, adding or removing a file rebuilds it.
function(kov_embed target func root)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(SORT files)
  set(abs_files "")
  foreach(f IN LISTS files)
    list(APPEND abs_files ${root}/${f})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/generated/embed_${func}.cpp)
  string(REPLACE ";" "|" files_arg "${files}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNC=${func} -DROOT=${root} "-DFILES=${files_arg}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${abs_files} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake ${CMAKE_SOURCE_DIR}/cmake/incbin.cmake
    COMMENT "Embedding ${root}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # .incbin is read by the assembler, so the object must rebuild when any file changes.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${abs_files}")
endfunction()

# kov_embed_module(target module module_file): builds the loadable module's file into target as
# the bytes returned by kov::platform::guiModuleImage() (empty when module is ""). The object
# rebuilds whenever the module is relinked.
function(kov_embed_module target module file)
  set(out ${CMAKE_BINARY_DIR}/generated/embed_gui_module.cpp)
  set(body "// Generated at build time; do not edit.\n#include <string_view>\n\n")
  if(module STREQUAL "")
    string(APPEND body "namespace kov::platform {\nstd::string_view guiModuleImage() { return {}; }\n}  // namespace kov::platform\n")
  else()
    kov_incbin(incbin kov_gui_module "${file}")
    string(APPEND body "${incbin}\n"
                       "namespace kov::platform {\nstd::string_view guiModuleImage() {\n"
                       "  return {kov_gui_module, static_cast<std::size_t>(kov_gui_module_end - kov_gui_module)};\n}\n"
                       "}  // namespace kov::platform\n")
    add_dependencies(${target} ${module})
    set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  endif()
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}")
  target_sources(${target} PRIVATE ${out})
endfunction()
