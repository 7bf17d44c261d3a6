// The script that every app page gets at document start: it defines the page global
// window.__TARNWICK_IPC__ = {label, invoke, listen} over the web view's message channel.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::webview {

// Name of the script message handler that carries commands to the native side.
inline constexpr std::string_view kMessageHandler = "tarnwick";
// Page function through which the native side delivers events: (name, payload JSON text).
inline constexpr std::string_view kEventFunction = "__TARNWICK_IPC_EVENT__";

std::string ipc_script(std::string_view label);

}  // namespace tarnwick::webview
