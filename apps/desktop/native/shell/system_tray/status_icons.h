// The status item's four template images: 32 x 32 RGBA, black with varying alpha, each a
// clipboard outline with its own mark inside.
#pragma once

#include <cstdint>

#include "webview/menu.h"

namespace tarnwick::system_tray {

enum class StatusIcon : std::uint8_t {
  Capturing = 0,  // a filled circle
  Paused = 1,     // two vertical bars
  Waiting = 2,    // three dots; also the icon the item is built with
  Attention = 3,  // an exclamation mark
};

inline constexpr std::uint32_t kStatusIconSize = 32;

webview::Icon status_icon(StatusIcon which);

}  // namespace tarnwick::system_tray
