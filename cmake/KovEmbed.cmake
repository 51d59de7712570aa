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
    DEPENDS ${abs_files} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${root}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # .incbin is read by the assembler, so the object must rebuild when any file changes.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${abs_files}")
endfunction()
