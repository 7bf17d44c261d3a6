// Reads arbitrary bytes as desktop-settings.json: whatever parses writes back to a file that
// parses to the same preferences, and a shortcut that is accepted has a canonical text that
// reads back as the same hot key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/desktop_shortcut/controller.h"
#include "shell/desktop_shortcut/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  using namespace tarnwick::desktop_shortcut;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto file = parse_settings(text)) {
    const auto again = parse_settings(serialize_settings(file->shortcut));
    if (!again || again->version != kSettingsVersion || !(again->shortcut == file->shortcut)) std::abort();
  }
  const contracts::ShortcutPreferences preferences{std::string(text), true};
  if (auto hot_key = parse(preferences); hot_key.ok()) {
    const auto back = platform::parse_accelerator(platform::canonical_text(*hot_key.value()));
    if (!back.ok() || !(back.value() == *hot_key.value())) std::abort();
  }
  return 0;
}
