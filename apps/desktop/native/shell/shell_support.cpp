#include "shell/shell_support.h"

#include <cstdio>

#include "localization/controller.h"
#include "localization/text.h"

namespace tarnwick::shell {

std::string locale(webview::Application& app) {
  return localization::locale(app.state().get<localization::LanguageController>().get());
}

std::string text(webview::Application& app, std::string_view key) {
  return localization::text(locale(app), key);
}

void print_failure(std::string_view sentence, std::string_view failure) {
  // One write per line, so that lines of several threads never interleave.
  std::string line;
  line.reserve(sentence.size() + failure.size() + 1);
  line.append(sentence).append(failure).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tarnwick::shell
