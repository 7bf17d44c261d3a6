// The probe instance's fourteen commands: the probe's own two, synthetic answers in place of
// the vault, shortcut, login-item and update services, and the application's own window and
// appearance handlers. None of them reaches the vault, the pasteboard, the Keychain, the login
// item or the network.
#include <array>
#include <memory>
#include <optional>
#include <type_traits>

#include "common/json/writer.h"
#include "contracts/arguments.h"
#include "contracts/json_form.h"
#include "localization/controller.h"
#include "shell/app_windows/app_windows.h"
#include "shell/appearance/appearance.h"
#include "shell/updates/about.h"
#include "shell_checks/ui_probe_steps.h"

namespace tarnwick::ui_probe {
namespace {

using webview::CommandCall;

template <typename T>
void resolve_record(CommandCall& call, const T& record) {
  call.responder.resolve(contracts::to_json(record));
}

// Answers a shell operation's outcome: null, or its user message.
void answer(webview::Responder& responder, const Result<void, contracts::UserMessage>& outcome) {
  if (outcome.ok()) {
    responder.resolve_null();
  } else {
    responder.reject(outcome.error());
  }
}

// The reply of a request that the window service or the appearance controller answers later,
// from another thread.
template <typename T>
auto later(CommandCall& call) {
  return [responder = std::make_shared<webview::Responder>(std::move(call.responder))](
             Result<T, contracts::UserMessage> outcome) {
    if constexpr (std::is_void_v<T>) {
      answer(*responder, outcome);
    } else if (outcome.ok()) {
      responder->resolve(contracts::to_json(outcome.value()));
    } else {
      responder->reject(outcome.error());
    }
  };
}

// The argument under its fixed key, or the framework's argument error as the answer.
template <typename T>
std::optional<T> argument(CommandCall& call) {
  auto read = contracts::from_command<T>(call.name, call.args.view());
  if (!read.ok()) {
    call.responder.reject_text(read.error().message);
    return std::nullopt;
  }
  return read.value();
}

void ui_probe_ready(webview::Application& app, CommandCall& call) {
  auto report = read_report(call.args.view());
  if (!report.ok()) {
    call.responder.reject_text(report.error());
    return;
  }
  // The checks run on the main thread after this call has been answered.
  app.post([&app, label = call.label, report = report.value()] { report_step(app, label, report); }).ignore();
  call.responder.resolve_null();
}

void ui_probe_title(webview::Application& app, CommandCall& call) {
  if (call.label != "settings") {
    call.responder.reject_text(kOnlySettingsTitle);
    return;
  }
  auto title = app.title(call.label);
  if (title.ok()) {
    call.responder.resolve(json::quote(title.value()));
  } else {
    call.responder.reject_text(title.error().message);
  }
}

void language_settings(webview::Application& app, CommandCall& call) {
  auto controller = app.state().get<localization::LanguageController>();
  if (!controller) {
    call.responder.reject_message("language.loadFailed", "Language settings are unavailable.");
    return;
  }
  resolve_record(call, controller->snapshot());
}

void check_updates(webview::Application&, CommandCall& call) {
  contracts::UpdateResult result;
  result.state = contracts::UpdateState::UpToDate;
  resolve_record(call, result);
}

void open_surface(webview::Application& app, CommandCall& call) {
  if (auto surface = argument<contracts::DesktopSurface>(call)) app_windows::open_surface(app, *surface, later<void>(call));
}

void set_settings_pane(webview::Application& app, CommandCall& call) {
  if (auto pane = argument<contracts::SettingsPane>(call))
    answer(call.responder, app_windows::set_settings_pane(app, call.label, *pane));
}

struct Command {
  std::string_view name;
  void (*handler)(webview::Application&, CommandCall&);
};

constexpr std::array kCommands{
    Command{"ui_probe_ready", ui_probe_ready},
    Command{"ui_probe_title", ui_probe_title},
    Command{"vault_status", [](webview::Application&, CommandCall& c) { resolve_record(c, vault_status()); }},
    Command{"desktop_settings", [](webview::Application&, CommandCall& c) { resolve_record(c, desktop_settings()); }},
    Command{"record_activity", [](webview::Application&, CommandCall& c) { c.responder.resolve_null(); }},
    Command{"check_updates", check_updates},
    Command{"startup_settings",
            [](webview::Application&, CommandCall& c) { resolve_record(c, contracts::StartupSettings{}); }},
    Command{"app_info", [](webview::Application& a, CommandCall& c) { resolve_record(c, updates::local_info(a)); }},
    Command{"language_settings", language_settings},
    Command{"open_surface", open_surface},
    Command{"close_surface",
            [](webview::Application& a, CommandCall& c) { answer(c.responder, app_windows::close_surface(a, c.label)); }},
    Command{"set_settings_pane", set_settings_pane},
    Command{"take_update_request",
            [](webview::Application& a, CommandCall& c) {
              c.responder.resolve(app_windows::take_update_request(a, c.label) ? "true" : "false");
            }},
    Command{"appearance_settings",
            [](webview::Application& a, CommandCall& c) {
              appearance::appearance_settings(c.label, a, later<contracts::AppearanceSettings>(c));
            }},
};

}  // namespace

bool handle_command(webview::Application& app, CommandCall& call) {
  for (const Command& command : kCommands) {
    if (command.name == call.name) {
      command.handler(app, call);
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick::ui_probe
