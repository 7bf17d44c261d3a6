/*
 * Tests the reading of shortcut texts and their canonical form. One table covers accepted
 * spellings, one list covers refused ones, and a last test runs through every modifier set and key
 * to show that writing and reading agree.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/hotkey/hotkey.h"

namespace tarnwick::platform {
namespace {

// Modifiers come out in the fixed order shift, control, alt, super whatever order they were typed
// in, and a repeated one counts once: "Shift+Shift+Ctrl+F24" gives "shift+control+F24". Case and
// outer spaces are ignored, and "CommandOrControl" means super here.
TEST(Accelerator, ReadsEveryFormToItsCanonicalText) {
  const struct {
    const char* text;
    const char* canonical;
  } cases[] = {
      {"Cmd+Shift+K", "shift+super+KeyK"},
      {"Super+Shift+KeyV", "shift+super+KeyV"},  // what the settings page records
      {" ctrl + alt + delete ", "control+alt+Delete"},
      {"CommandOrControl+Option+v", "alt+super+KeyV"},
      {"cmdorctrl+SHIFT+Digit1", "shift+super+Digit1"},
      {"Control+Shift+1", "shift+control+Digit1"},
      {"Shift+Shift+Ctrl+F24", "shift+control+F24"},
      {"Alt+Ctrl+F1", "control+alt+F1"},
      {"Ctrl+Shift+`", "shift+control+Backquote"},
      {"Ctrl+Shift+\\", "shift+control+Backslash"},
      {"Ctrl+Shift+'", "shift+control+Quote"},
      {"Ctrl+Shift+BracketRight", "shift+control+BracketRight"},
      {"Ctrl+Shift+Up", "shift+control+ArrowUp"},
      {"Ctrl+Shift+arrowleft", "shift+control+ArrowLeft"},
      {"Ctrl+Shift+Esc", "shift+control+Escape"},
      {"Ctrl+Shift+PauseBreak", "shift+control+Pause"},
      {"Ctrl+Shift+Num7", "shift+control+Numpad7"},
      {"Ctrl+Shift+NumPadPlus", "shift+control+NumpadAdd"},
      {"Ctrl+Shift+NumEnter", "shift+control+NumpadEnter"},
      {"Ctrl+Shift+VolumeMute", "shift+control+AudioVolumeMute"},
      {"Ctrl+Shift+MediaTrackPrev", "shift+control+MediaTrackPrevious"},
      {"K", "KeyK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(canonical_text(parsed.value()), c.canonical);
  }
}

// The key must come last and be the only one, no part may be empty, and numbers are exact: F25 is
// out of range and F01 has a leading zero.
TEST(Accelerator, RefusesMalformedTexts) {
  for (const char* text :
       {"Cmd+Shift+K+L", "Cmd+K+Shift", "Cmd++K", "Cmd+Shift+", "+K", "", "   ", "Cmd+Shift", "Cmd+Shift+F25",
        "Cmd+Shift+F0", "Cmd+Shift+F01", "Cmd+Shift+Digit10", "Cmd+Shift+KeyAB", "Cmd+Shift+Page Up",
        "Cmd+Shift+Plus", "Cmd+Shift+Num", "Cmd+Shift+Hyper"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_accelerator(text).ok());
  }
}

// Every canonical text reads back as the same hot key, and no two combinations share an
// identifier.
TEST(Accelerator, CanonicalTextsRoundTripAndIdentifiersAreDistinct) {
  std::set<std::uint32_t> ids;
  // Four modifier bits give the values 0 to 15, so a key with no modifier is included.
  for (std::uint8_t modifiers = 0; modifiers < 16; ++modifiers) {
    for (std::size_t k = 0; k < kKeyCount; ++k) {
      // The cast relies on the keys being numbered from 0 to kKeyCount - 1 without gaps.
      const HotKey hot_key{modifiers, static_cast<Key>(k)};
      const std::string text = canonical_text(hot_key);
      SCOPED_TRACE(text);
      auto parsed = parse_accelerator(text);
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(parsed.value(), hot_key);
      // insert() reports false for an identifier already seen, which is how a clash shows.
      EXPECT_TRUE(ids.insert(hot_key.id()).second);
    }
  }
  EXPECT_EQ(code_name(Key::MediaTrackPrevious), "MediaTrackPrevious");
}

}  // namespace
}  // namespace tarnwick::platform
