# cmake -DLOCALES_DIR=... -DCODES=en-US,vi,... -DOUTPUT=... -P embed_catalogs.cmake
# Writes a C++ source that holds the bytes of each catalog file, unchanged, in CODES order.
string(REPLACE "," ";" codes "${CODES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(code ${codes})
  file(READ ${LOCALES_DIR}/${code}.json hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "The message catalog ${code}.json is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kCatalog${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${code}\", as_text(kCatalog${index}, sizeof kCatalog${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the message catalogs; do not edit.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include \"localization/catalogs.h\"

namespace tarnwick::localization {
namespace {

${arrays}
std::string_view as_text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

std::span<const CatalogSource> catalogs() noexcept {
  static const std::array<CatalogSource, ${index}> table{{
${entries}  }};
  return table;
}

}  // namespace tarnwick::localization
")
file(WRITE ${OUTPUT} "${content}")
