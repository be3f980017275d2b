# Writes OUTPUT, a C++ source defining gm_orchestra_text (the bytes of INPUT
# and a terminating zero) and gm_orchestra_size (the number of bytes).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       bytes "${bytes}")
file(WRITE ${OUTPUT}
     "// Generated from ${INPUT} at build time; do not edit.\n"
     "#include \"session/gm_orchestra.h\"\n\n"
     "const char gm_orchestra_text[] = {\n  ${bytes}0};\n"
     "const std::size_t gm_orchestra_size = ${size};\n")
