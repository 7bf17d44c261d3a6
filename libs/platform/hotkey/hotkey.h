// A system-wide keyboard shortcut: a set of modifiers and one key, its accelerator text and its
// stable identifier.
//
// Accelerator syntax: tokens separated by "+", white space around a token ignored, letters
// compared without regard to case. Modifier tokens: ALT / OPTION, CTRL / CONTROL,
// CMD / COMMAND / SUPER, SHIFT, and CMDORCTRL / CMDORCONTROL / COMMANDORCTRL /
// COMMANDORCONTROL, which mean Command. Any other token is the key and must be the last one;
// a text of one token is a key without modifiers. Keys: A-Z, 0-9, ` - = [ ] \ ; ' , . / and
// the W3C UI Events code names of those keys, F1-F24, the arrows, the editing and lock keys,
// the keypad and the media keys (the full list is in hotkey.cpp).
//
// The canonical text: "shift+", "control+", "alt+", "super+" for the modifiers present, in
// that order, then the key's W3C code name (shift+super+KeyK).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnwick::platform {

// Alt is Option and Super is Command.
enum class Modifier : std::uint8_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };

// Every key an accelerator can name, by its W3C UI Events code.
enum class Key : std::uint8_t {
  // clang-format off
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Backquote, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Comma, Period, Slash,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Tab, Enter, Space, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
  CapsLock, NumLock, ScrollLock, PrintScreen, Pause,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter, NumpadEqual,
  AudioVolumeUp, AudioVolumeDown, AudioVolumeMute,
  MediaPlay, MediaPause, MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
  // clang-format on
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::MediaTrackPrevious) + 1;

// The key's W3C code name ("KeyK", "Digit1", "ArrowUp").
std::string_view code_name(Key key);

struct HotKey {
  std::uint8_t modifiers = 0;  // Modifier bits
  Key key = Key::KeyA;

  bool has(Modifier modifier) const noexcept {
    return (modifiers & static_cast<std::uint8_t>(modifier)) != 0;
  }
  // Stable across runs and builds: the same combination always has the same identifier, and
  // two different combinations never share one.
  std::uint32_t id() const noexcept {
    return (std::uint32_t{modifiers} << 8) | static_cast<std::uint32_t>(key);
  }

  friend bool operator==(const HotKey&, const HotKey&) = default;
};

// The hot key of an accelerator text, or an English reason.
Result<HotKey, std::string> parse_accelerator(std::string_view text);

std::string canonical_text(const HotKey& hot_key);

}  // namespace tarnwick::platform
