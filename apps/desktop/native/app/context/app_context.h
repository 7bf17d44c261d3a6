// The application context fixed at build time: identity, the configured main window, the content
// security policy, the window icon, the windows allowed the framework's page operations, and the
// embedded page. Nothing of it is read at run time.
#pragma once

#include <span>
#include <string_view>

#include "webview/application.h"

namespace tarnwick::desktop {

inline constexpr std::string_view kProductName = "Tarnwick";
inline constexpr std::string_view kVersion = "0.4.0";
inline constexpr std::string_view kIdentifier = "app.tarnwick.desktop";
inline constexpr std::string_view kPackageName = "tarnwick-desktop";

// The page may load scripts only from its own origin, styles from its own origin and inline,
// images from its own origin and data URLs, and may connect nowhere: the IPC bridge is a message
// channel of the web view, not a URL.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'none'";

// The built page (apps/desktop/web), Brotli-compressed by the build.
std::span<const webview::EmbeddedAsset> web_assets();

// The 32 x 32 RGBA window icon (4,096 bytes).
webview::Icon window_icon();

// Builds the whole context on a thread of its own with an 8 MiB stack. If that thread cannot be
// started, or building fails, the process ends with a message on standard error (status 101).
webview::Context app_context();

}  // namespace tarnwick::desktop
