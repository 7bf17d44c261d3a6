/*
 * Turns a capture state into the texts, icon and flags that show it, without touching any menu.
 * The state word is made first, because the status line and the usual tooltip are filled with it.
 */
#include "shell/system_tray/capture_indicator.h"

#include "localization/text.h"

namespace tarnwick::system_tray {

CaptureIndicator capture_indicator(const CaptureState& state, std::string_view locale) {
  CaptureIndicator shown;
  shown.state_word = localization::text(locale, state.pending     ? "native.wait"
                                                : state.capturing ? "native.on"
                                                                  : "native.off");
  // Independent of pending: a state that is pending, capturing and has an issue gets the wait word
  // plus the notice, yet the Waiting icon.
  if (state.capturing && state.issue) {
    shown.state_word.append(kJoin).append(localization::text(locale, "native.attention"));
  }
  shown.icon = state.pending     ? StatusIcon::Waiting
               : state.capturing ? (state.issue ? StatusIcon::Attention : StatusIcon::Capturing)
                                 : StatusIcon::Paused;
  shown.tooltip = state.pending ? localization::text(locale, "capture.waiting")
                                : localization::fill(locale, "native.tooltip", "state", shown.state_word);
  // Added even while capture is off, when neither the state word nor the icon tells of the issue.
  if (state.issue) shown.tooltip.append(kJoin).append(localization::text(locale, state.issue->key));
  shown.status_line = localization::fill(locale, "native.status", "state", shown.state_word);
  shown.capture_checked = state.capturing;
  shown.capture_enabled = state.available && !state.pending;
  return shown;
}

}  // namespace tarnwick::system_tray
