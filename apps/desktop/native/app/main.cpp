// The tarnwick program: a diagnostic check chosen by its switch, or the application with the
// system's own services (polkit asks for device authentication).
#include <iostream>
#include <string>
#include <vector>

#include "app/assembly/assembly.h"
#include "app/context/app_context.h"
#include "app/entry/entry.h"
#include "platform/keychain/linux/polkit_authenticator.h"
#include "platform/login_item/login_item.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  const std::vector<std::string> arguments(argv, argv + argc);

  desktop::EntryBindings bindings;
  bindings.startup_preflight = [] { return login_item::login_item_status(); };
  bindings.application = [] {
    desktop::AssemblyOptions options;
    options.authenticator = std::make_shared<platform::PolkitAuthenticator>();
    return desktop::run_application(desktop::app_context(), std::move(options));
  };
  return desktop::run_entry(arguments, bindings, std::cout, std::cerr);
}
