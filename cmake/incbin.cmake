# kov_incbin(var symbol file): sets var to C++ source that places file's bytes in read-only data
# between the symbols `symbol` and `symbol_end`, read by the assembler's .incbin so that large
# files cost nothing at compile time. Used in project and in script mode alike.
function(kov_incbin var symbol file)
  string(REPLACE "\\" "\\\\\\\\" esc "${file}")
  string(REPLACE "\"" "\\\\\"" esc "${esc}")
  set(${var}
      "asm(\".section .rodata\\n.balign 16\\n${symbol}:\\n.incbin \\\"${esc}\\\"\\n${symbol}_end:\\n.previous\\n\");\nextern \"C\" const char ${symbol}[];\nextern \"C\" const char ${symbol}_end[];\n"
      PARENT_SCOPE)
endfunction()
