// The script the UI shell check runs in each page once it has loaded: it measures the window,
// judges whether the window shows what it should, and reports through ui_probe_ready; in the
// settings window it also selects the shortcuts pane and waits for the native title to follow.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::ui_probe {

// The script for a window of `role` (its label), with the application's version and the text
// of "settings.shortcuts" in the current locale; each value goes in as a JSON string literal.
std::string probe_script(std::string_view role, std::string_view version, std::string_view pane_title);

}  // namespace tarnwick::ui_probe
