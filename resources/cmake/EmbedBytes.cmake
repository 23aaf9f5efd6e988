# cmake -DIN=<file> -DSYMBOL=<name> -DOUT=<cpp> -P EmbedBytes.cmake
# One file as a byte array <SYMBOL> and its size <SYMBOL>Size, for a module
# that carries a picture inside instead of reading it beside itself.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " hex "${hex}")
file(WRITE ${OUT}.tmp "// Generated from ${IN} by resources/cmake/EmbedBytes.cmake; do not edit.\n"
     "#include <cstddef>\n\nextern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}Size;\n\n"
     "const unsigned char ${SYMBOL}[] = {\n    ${hex}\n};\nconst std::size_t ${SYMBOL}Size = sizeof ${SYMBOL};\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
