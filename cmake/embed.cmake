# Writes a C++ source that embeds files with the assembler's .incbin, so large assets cost
# nothing at compile time. Run as: cmake -DOUT=… -DFUNC=… -DROOT=… -DFILES=a;b;c -P embed.cmake
# FILES ("|"-separated) are paths relative to ROOT; the tree keeps them as "/"-rooted paths.
include(${CMAKE_CURRENT_LIST_DIR}/incbin.cmake)
set(body "// Generated at build time; do not edit.\n#include \"net/embedded_tree.hpp\"\n\n")
set(table "")
set(i 0)
string(REPLACE "|" ";" FILES "${FILES}")
foreach(rel IN LISTS FILES)
  set(abs "${ROOT}/${rel}")
  set(sym "kov_emb_${FUNC}_${i}")
  kov_incbin(incbin ${sym} "${abs}")
  string(APPEND body "${incbin}")
  string(APPEND table "      {\"/${rel}\", {${sym}, static_cast<std::size_t>(${sym}_end - ${sym})}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "\nnamespace kov::embedded {\nconst EmbeddedTree& ${FUNC}() {\n  static const EmbeddedTree tree{{\n${table}  }};\n  return tree;\n}\n}  // namespace kov::embedded\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
