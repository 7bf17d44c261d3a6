// Reads arbitrary bytes as language-settings.json: whatever parses must write back to a file
// that parses to the same record, and any text taken as a system language tag must resolve
// to a supported code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "localization/languages.h"
#include "localization/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::localization;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto file = parse_preferences(text)) {
    const auto again = parse_preferences(serialize_preferences(file->language));
    if (!again || again->version != kSettingsVersion || again->language != file->language) std::abort();
  }
  if (!supported(resolve("system", {std::string(text)}))) std::abort();
  return 0;
}
