// The application's assembly as tarnwick runs it, for the end-to-end test, with three changes:
// device authentication is always allowed (no polkit agent runs under the test), the main
// window loads a driver page instead of the product's page, and the test steers that page:
// each line read on standard input ({"id","command","args"}) is sent to it as the event
// "test-invoke", and the page's "test_report" command writes its line to standard output.
// With the argument --product-page the main window keeps the product's page, for looking at
// the application by hand under Xvfb.
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "app/assembly/assembly.h"
#include "app/context/app_context.h"
#include "platform/keychain/memory/scripted_authenticator.h"

namespace tarnwick::desktop::testing {
std::span<const webview::EmbeddedAsset> driver_page();
}

int main(int argc, char** argv) {
  using namespace tarnwick;
  webview::Context context = desktop::app_context();
  if (argc < 2 || std::string_view(argv[1]) != "--product-page")
    context.assets = webview::AssetTable(desktop::testing::driver_page());

  desktop::AssemblyOptions options;
  options.authenticator = std::make_shared<platform::ScriptedAuthenticator>(platform::AuthenticationOutcome::allowed);
  options.wrap_commands = [](webview::Application&, webview::CommandHandler dispatcher) -> webview::CommandHandler {
    return [dispatcher = std::move(dispatcher)](webview::CommandCall& call) {
      if (call.name != "test_report") return dispatcher(call);
      auto args = nlohmann::json::parse(call.args.view(), nullptr, false);
      std::cout << args.value("line", std::string("{}")) << std::endl;
      call.responder.resolve_null();
      return true;
    };
  };
  options.after_build = [](webview::Application& app) {
    std::thread([&app] {
      for (std::string line; std::getline(std::cin, line);) {
        if (!app.emit_to("main", "test-invoke", line).ok()) break;
      }
      // End of input: the test is done with the application.
      app.exit(0);
    }).detach();
  };
  return desktop::run_application(std::move(context), std::move(options));
}
