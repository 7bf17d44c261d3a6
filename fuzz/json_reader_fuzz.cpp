// The strict JSON reader on arbitrary bytes: it must refuse or return a value without crashing,
// and a text it accepts holds nothing after its value but white space: no NUL byte, and
// still refused once a NUL and more are appended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!json::parse(text).ok()) return 0;
  if (text.find('\0') != std::string_view::npos) std::abort();
  std::string extended(text);
  extended.append(std::string_view("\0GARBAGE", 8));
  if (json::parse(extended).ok()) std::abort();
  return 0;
}
