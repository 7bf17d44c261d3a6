// What the status item and the capture menu items show for a capture state, in one locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/user_message.h"
#include "shell/system_tray/status_icons.h"

namespace tarnwick::system_tray {

// The separator of every two texts joined here: space, em dash, space.
inline constexpr std::string_view kJoin = " \u2014 ";

struct CaptureState {
  bool capturing = false;                       // capture is switched on
  bool available = false;                       // a vault header is installed
  std::optional<contracts::UserMessage> issue;  // the current capture problem
  bool pending = false;                         // the vault directory exists but is not open yet
};

struct CaptureIndicator {
  StatusIcon icon = StatusIcon::Waiting;
  std::string state_word;  // WAIT, ON or OFF, with the attention notice while capturing with a problem
  std::string tooltip;
  std::string status_line;
  bool capture_checked = false;
  bool capture_enabled = false;
};

CaptureIndicator capture_indicator(const CaptureState& state, std::string_view locale);

}  // namespace tarnwick::system_tray
