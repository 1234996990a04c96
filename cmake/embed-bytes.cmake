# cmake -DINPUT=file -DOUTPUT=source.cpp -DNAMESPACE=ns -P embed-bytes.cmake
# Writes a C++ source that holds the bytes of INPUT as ns::BYTES, their
# count as ns::SIZE and their MD5 digest (32 lower-case hexadecimal digits)
# as ns::MD5. The source is replaced only when it changes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n" body "${body}")
file(MD5 ${INPUT} digest)
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT}.part
"// Generated from ${name} at build time; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {
extern const unsigned char BYTES[] = {
${body}
};
extern const std::size_t SIZE = ${size};
extern const char MD5[] = \"${digest}\";
}  // namespace ${NAMESPACE}
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.part ${OUTPUT})
file(REMOVE ${OUTPUT}.part)
