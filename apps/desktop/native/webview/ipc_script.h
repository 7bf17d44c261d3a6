// The script that every app page gets at document start, in its main frame: it defines the
// page global window.__TARNWICK_IPC__ = {label, invoke, listen} over the web view's message
// channel. Every message it posts is the window's channel key, the call's id, a space and the
// envelope {"cmd", "args"}; the answer comes back through the reply function with that id.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::webview {

// Name of the script message handler that carries commands to the native side.
inline constexpr std::string_view kMessageHandler = "tarnwick";
// Page function through which the native side delivers events: (name, payload JSON text).
inline constexpr std::string_view kEventFunction = "__TARNWICK_IPC_EVENT__";
// Page function through which the native side answers a call: (call id, answer envelope text).
inline constexpr std::string_view kReplyFunction = "__TARNWICK_IPC_REPLY__";
// A call id: the document's token (32 hex digits), "-" and a decimal counter.
inline constexpr std::size_t kMaxCallIdLength = 64;

// Every frame of a view, whatever its origin, gets a message channel of its own, and a message
// does not say which frame posted it. The key, random per window and kept only in this script's
// closure, is what tells the main frame's messages apart.
inline constexpr std::size_t kChannelKeyLength = 32;

// `key`: kChannelKeyLength characters of [0-9a-f].
std::string ipc_script(std::string_view label, std::string_view key);

}  // namespace tarnwick::webview
