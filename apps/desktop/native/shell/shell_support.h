// Small helpers shared by the shell's modules.
#pragma once

#include <string>
#include <string_view>

#include "webview/application.h"

namespace tarnwick::shell {

// The locale in use: the registered language controller's, or en-US without one.
std::string locale(webview::Application& app);

// The key's text in the locale in use.
std::string text(webview::Application& app, std::string_view key);

// Writes "<sentence><failure>" as one line on standard error, for failures that have no caller
// to report to.
void print_failure(std::string_view sentence, std::string_view failure);

}  // namespace tarnwick::shell
