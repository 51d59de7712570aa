# kov_incbin(var symbol file): sets var to C++ source that places file's bytes in read-only data
# between the symbols `symbol` and `symbol_end`, read by the assembler's .incbin so that large
# files cost nothing at compile time. Used in project and in script mode alike. The section
# directives differ between ELF (Linux) and COFF (Windows); the compiler picks them.
function(kov_incbin var symbol file)
  string(REPLACE "\\" "\\\\\\\\" esc "${file}")
  string(REPLACE "\"" "\\\\\"" esc "${esc}")
  set(${var}
      "#ifndef KOV_INCBIN_BEGIN\n#ifdef _WIN32\n#define KOV_INCBIN_BEGIN \".section .rdata,\\\"dr\\\"\\n\"\n#define KOV_INCBIN_END \".text\\n\"\n#else\n#define KOV_INCBIN_BEGIN \".section .rodata\\n\"\n#define KOV_INCBIN_END \".previous\\n\"\n#endif\n#endif\nasm(KOV_INCBIN_BEGIN \".balign 16\\n${symbol}:\\n.incbin \\\"${esc}\\\"\\n${symbol}_end:\\n\" KOV_INCBIN_END);\nextern \"C\" const char ${symbol}[];\nextern \"C\" const char ${symbol}_end[];\n"
      PARENT_SCOPE)
endfunction()
