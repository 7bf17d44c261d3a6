// Runs one of the shell checks with the application's own context and page and reports it as
// the program entry does: "PASS: " lines on standard output and status 0, or one "FAIL: " line
// on standard error and status 1.
//
//   shell_checks_driver dock
//   shell_checks_driver ui [watchdog-milliseconds [blank]]
//
// "blank" serves no page at all, so that no window ever reports.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/context/app_context.h"
#include "shell_checks/dock_probe.h"
#include "shell_checks/ui_probe.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  const std::string which = argc > 1 ? argv[1] : "";
  shell_checks::CheckResult result = err(std::string("usage: shell_checks_driver dock|ui"));
  if (which == "dock") {
    result = appearance::run_probe(desktop::app_context());
  } else if (which == "ui") {
    webview::Context context = desktop::app_context();
    ui_probe::Options options;
    if (argc > 2) options.watchdog = std::chrono::milliseconds(std::atoi(argv[2]));
    if (argc > 3 && std::string(argv[3]) == "blank") context.assets = webview::AssetTable();
    result = ui_probe::run(std::move(context), options);
  }
  if (!result.ok()) {
    std::cerr << "FAIL: " << result.error() << std::endl;
    return 1;
  }
  for (const auto& line : result.value()) std::cout << "PASS: " << line << "\n";
  std::cout << std::flush;
  return 0;
}
