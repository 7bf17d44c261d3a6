/*
 * Turns accelerator text into a HotKey and a HotKey back into its canonical text.
 * parse_accelerator cuts the text at each plus sign, trims and upper-cases every piece, and looks
 * it up first as a modifier and then, through key_token, as a key. The tables and prefix rules
 * therefore hold upper-case ASCII and compare exactly. kCodeNames is indexed by the numeric value
 * of Key, so its order must follow the enum; the letter, digit, F-key and keypad-digit ranges must
 * also stay contiguous, because key_token computes those keys by offset.
 */
#include "platform/hotkey/hotkey.h"

#include <array>
#include <optional>
#include <utility>

namespace tarnwick::platform {
namespace {

// clang-format off
constexpr std::array<std::string_view, kKeyCount> kCodeNames = {
  "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
  "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
  "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
  "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Comma",
  "Period", "Slash",
  "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
  "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
  "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
  "Tab", "Enter", "Space", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
  "CapsLock", "NumLock", "ScrollLock", "PrintScreen", "Pause",
  "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9",
  "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "NumpadEqual",
  "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
  "MediaPlay", "MediaPause", "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious",
};

// Upper-case tokens besides "KEY<letter>", "DIGIT<digit>", "F<n>", "NUM<digit>" and
// "NUMPAD<digit>", which are read by rule.
constexpr std::pair<std::string_view, Key> kKeyTokens[] = {
  {"`", Key::Backquote}, {"-", Key::Minus}, {"=", Key::Equal}, {"[", Key::BracketLeft},
  {"]", Key::BracketRight}, {"\\", Key::Backslash}, {";", Key::Semicolon}, {"'", Key::Quote},
  {",", Key::Comma}, {".", Key::Period}, {"/", Key::Slash},
  {"BACKQUOTE", Key::Backquote}, {"MINUS", Key::Minus}, {"EQUAL", Key::Equal},
  {"BRACKETLEFT", Key::BracketLeft}, {"BRACKETRIGHT", Key::BracketRight}, {"BACKSLASH", Key::Backslash},
  {"SEMICOLON", Key::Semicolon}, {"QUOTE", Key::Quote}, {"COMMA", Key::Comma}, {"PERIOD", Key::Period},
  {"SLASH", Key::Slash},
  {"UP", Key::ArrowUp}, {"DOWN", Key::ArrowDown}, {"LEFT", Key::ArrowLeft}, {"RIGHT", Key::ArrowRight},
  {"ARROWUP", Key::ArrowUp}, {"ARROWDOWN", Key::ArrowDown}, {"ARROWLEFT", Key::ArrowLeft},
  {"ARROWRIGHT", Key::ArrowRight},
  {"TAB", Key::Tab}, {"ENTER", Key::Enter}, {"SPACE", Key::Space}, {"ESC", Key::Escape},
  {"ESCAPE", Key::Escape}, {"BACKSPACE", Key::Backspace}, {"DELETE", Key::Delete}, {"INSERT", Key::Insert},
  {"HOME", Key::Home}, {"END", Key::End}, {"PAGEUP", Key::PageUp}, {"PAGEDOWN", Key::PageDown},
  {"CAPSLOCK", Key::CapsLock}, {"NUMLOCK", Key::NumLock}, {"SCROLLLOCK", Key::ScrollLock},
  {"PRINTSCREEN", Key::PrintScreen}, {"PAUSE", Key::Pause}, {"PAUSEBREAK", Key::Pause},
  {"NUMADD", Key::NumpadAdd}, {"NUMPADADD", Key::NumpadAdd}, {"NUMPLUS", Key::NumpadAdd},
  {"NUMPADPLUS", Key::NumpadAdd}, {"NUMSUBTRACT", Key::NumpadSubtract}, {"NUMPADSUBTRACT", Key::NumpadSubtract},
  {"NUMMULTIPLY", Key::NumpadMultiply}, {"NUMPADMULTIPLY", Key::NumpadMultiply},
  {"NUMDIVIDE", Key::NumpadDivide}, {"NUMPADDIVIDE", Key::NumpadDivide},
  {"NUMDECIMAL", Key::NumpadDecimal}, {"NUMPADDECIMAL", Key::NumpadDecimal},
  {"NUMENTER", Key::NumpadEnter}, {"NUMPADENTER", Key::NumpadEnter},
  {"NUMEQUAL", Key::NumpadEqual}, {"NUMPADEQUAL", Key::NumpadEqual},
  {"VOLUMEUP", Key::AudioVolumeUp}, {"VOLUMEDOWN", Key::AudioVolumeDown}, {"VOLUMEMUTE", Key::AudioVolumeMute},
  {"AUDIOVOLUMEUP", Key::AudioVolumeUp}, {"AUDIOVOLUMEDOWN", Key::AudioVolumeDown},
  {"AUDIOVOLUMEMUTE", Key::AudioVolumeMute},
  {"MEDIAPLAY", Key::MediaPlay}, {"MEDIAPAUSE", Key::MediaPause}, {"MEDIAPLAYPAUSE", Key::MediaPlayPause},
  {"MEDIASTOP", Key::MediaStop}, {"MEDIATRACKNEXT", Key::MediaTrackNext},
  {"MEDIATRACKPREV", Key::MediaTrackPrevious}, {"MEDIATRACKPREVIOUS", Key::MediaTrackPrevious},
};

// Looked up before the keys, so a name added here would hide a key token of the same spelling.
constexpr std::pair<std::string_view, Modifier> kModifierTokens[] = {
  {"ALT", Modifier::Alt}, {"OPTION", Modifier::Alt},
  {"CTRL", Modifier::Control}, {"CONTROL", Modifier::Control},
  {"CMD", Modifier::Super}, {"COMMAND", Modifier::Super}, {"SUPER", Modifier::Super},
  {"SHIFT", Modifier::Shift},
  {"CMDORCTRL", Modifier::Super}, {"CMDORCONTROL", Modifier::Super},
  {"COMMANDORCTRL", Modifier::Super}, {"COMMANDORCONTROL", Modifier::Super},
};
// clang-format on

Key offset(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

// The number a whole token of ASCII digits names, if it is one from `low` to `high`.
std::optional<int> number(std::string_view digits, int low, int high) {
  // Two digits are enough for the largest number in use, 24, and the limit keeps value from
  // overflowing on long input.
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // A leading zero is refused so that each key has one spelling: "F1" is read but "F01" is not,
  // while a lone "0" stays valid.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Expects a trimmed, upper-case token. The rules come first and the table last; a rule that does
// not fit falls through, so "NUMLOCK" matches the prefix NUM, fails as a number because of "LOCK",
// and is then found in the table. "F25" is out of range, is not in the table either, and gives
// nullopt.
std::optional<Key> key_token(std::string_view t) {
  if (t.size() == 1) {
    if (t[0] >= 'A' && t[0] <= 'Z') return offset(Key::KeyA, t[0] - 'A');
    if (t[0] >= '0' && t[0] <= '9') return offset(Key::Digit0, t[0] - '0');
  }
  // Gives the text after the prefix, and nothing when the token is the prefix alone, so the
  // callers have at least one character to read.
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (t.size() > prefix.size() && t.substr(0, prefix.size()) == prefix) return t.substr(prefix.size());
    return std::nullopt;
  };
  if (auto rest = after("KEY"); rest && rest->size() == 1 && (*rest)[0] >= 'A' && (*rest)[0] <= 'Z')
    return offset(Key::KeyA, (*rest)[0] - 'A');
  if (auto rest = after("DIGIT"); rest)
    if (auto n = number(*rest, 0, 9)) return offset(Key::Digit0, *n);
  // F keys count from 1, hence the subtraction: "F5" becomes F1 plus 4.
  if (auto rest = after("F"); rest)
    if (auto n = number(*rest, 1, 24)) return offset(Key::F1, *n - 1);
  for (std::string_view prefix : {"NUMPAD", "NUM"}) {
    if (auto rest = after(prefix); rest)
      if (auto n = number(*rest, 0, 9)) return offset(Key::Numpad0, *n);
  }
  for (const auto& [name, key] : kKeyTokens) {
    if (name == t) return key;
  }
  return std::nullopt;
}

// The result is a view into s, so it lives no longer than the text behind it; text of white space
// alone gives an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Changes ASCII letters only and does not depend on the locale; other bytes, including those of
// UTF-8 sequences, stay as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string_view code_name(Key key) {
  const auto i = static_cast<std::size_t>(key);
  // A value cast from outside the enum gives an empty name instead of a read past the table.
  return i < kCodeNames.size() ? kCodeNames[i] : std::string_view{};
}

// For "Cmd + shift+k" the pieces are CMD (bit 8), SHIFT (bit 1) and K, which gives modifiers 9 and
// KeyK. The first problem found, from left to right, is the one reported.
Result<HotKey, std::string> parse_accelerator(std::string_view text) {
  HotKey hot_key;
  std::optional<Key> key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    const std::string token = upper(trim(raw));
    // Covers empty text, a leading or trailing plus and two in a row. The plus character therefore
    // cannot name a key; the keypad's is written NUMPLUS or NUMPADADD.
    if (token.empty()) return err(std::string("The shortcut has an empty part."));
    // Any piece after the key is an error, even a modifier: "K+SHIFT" stops here.
    if (key) return err(std::string("The key must be the last part of the shortcut."));

    bool is_modifier = false;
    for (const auto& [name, modifier] : kModifierTokens) {
      if (name == token) {
        // Setting a bit twice changes nothing, so "CMD+SUPER+K" is accepted and equals "CMD+K".
        hot_key.modifiers |= static_cast<std::uint8_t>(modifier);
        is_modifier = true;
        break;
      }
    }
    if (!is_modifier) {
      key = key_token(token);
      if (!key) return err("Unknown key: " + token + ".");
    }
    // Must come before the next line: npos + 1 wraps to 0 and the loop would start over at the
    // beginning of the text.
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached when every piece was a modifier, as in "CTRL+SHIFT".
  if (!key) return err(std::string("The shortcut has no key."));
  hot_key.key = *key;
  return hot_key;
}

// The order of the modifiers is fixed here, not taken from what was typed, so "cmd+shift+k" and
// "shift+cmd+k" give the same text. parse_accelerator reads the result back to an equal HotKey,
// which needs each code name, upper-cased, to stay readable by key_token.
std::string canonical_text(const HotKey& hot_key) {
  std::string out;
  if (hot_key.has(Modifier::Shift)) out += "shift+";
  if (hot_key.has(Modifier::Control)) out += "control+";
  if (hot_key.has(Modifier::Alt)) out += "alt+";
  if (hot_key.has(Modifier::Super)) out += "super+";
  out += code_name(hot_key.key);
  return out;
}

}  // namespace tarnwick::platform
