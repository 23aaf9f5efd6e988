# cmake -DICON16=<png> -DICON48=<png> -DOUT=<cpp> -P EmbedIcon.cmake
# The program's icon as byte arrays, so the program carries it inside.
function(bytes_of path var)
    file(READ ${path} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " hex "${hex}")
    set(${var} "${hex}" PARENT_SCOPE)
endfunction()
bytes_of(${ICON16} b16)
bytes_of(${ICON48} b48)
file(WRITE ${OUT}.tmp "// Generated from res/icon by resources/cmake/EmbedIcon.cmake; do not edit.\n"
     "#include <cstddef>\n\nextern const unsigned char kKaAppIcon16[];\nextern const std::size_t kKaAppIcon16Size;\n"
     "extern const unsigned char kKaAppIcon48[];\nextern const std::size_t kKaAppIcon48Size;\n\n"
     "const unsigned char kKaAppIcon16[] = {\n    ${b16}\n};\nconst std::size_t kKaAppIcon16Size = sizeof kKaAppIcon16;\n"
     "const unsigned char kKaAppIcon48[] = {\n    ${b48}\n};\nconst std::size_t kKaAppIcon48Size = sizeof kKaAppIcon48;\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
