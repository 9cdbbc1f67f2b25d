# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DNAME=<name> -P embed_text.cmake
# Writes a C++ source defining `const std::string_view NAMESPACE::NAME` that
# holds the bytes of INPUT exactly as they stand (no encoding, no newline
# conversion).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Sixteen bytes a line keep the generated source readable.
set(bytes "")
set(at 0)
while(at LESS hex_length)
  string(SUBSTRING "${hex}" ${at} 32 piece)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," piece "${piece}")
  string(APPEND bytes "    ${piece}\n")
  math(EXPR at "${at} + 32")
endwhile()
get_filename_component(input_name "${INPUT}" NAME)
set(text "// Generated from ${input_name} by cmake/embed_text.cmake; edit that file instead.
#include <string_view>

namespace ${NAMESPACE} {
namespace {
// One byte more than the text, so that an empty text is an array too.
constexpr char kBytes[] = {
${bytes}    '\\0'};
}  // namespace

extern const std::string_view ${NAME};
const std::string_view ${NAME}(kBytes, ${size});

}  // namespace ${NAMESPACE}
")
file(WRITE "${OUTPUT}" "${text}")
