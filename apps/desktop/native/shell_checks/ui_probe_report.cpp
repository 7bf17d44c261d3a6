// The report of one window, and the synthetic records that the probe instance answers with.
#include <array>
#include <limits>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "shell/website.h"
#include "shell_checks/ui_probe.h"
#include "webview/command.h"

namespace tarnwick::ui_probe {
namespace {

// The position is part of the contract: index 0 is the width both in the array form and in the
// reads of read_fields, so a new order here changes what an array report means.
constexpr std::array<std::string_view, 4> kFields = {"width", "height", "controls", "valid"};

// The range is checked before the cast, which would otherwise wrap: 4294967295 is accepted, while
// 4294967296 would become 0.
Result<std::uint32_t, std::string> read_u32(const json::Value& value, std::string_view field) {
  if (!value.is(json::Kind::Integer) || !value.u64 || *value.u64 > std::numeric_limits<std::uint32_t>::max())
    return err("invalid value for `" + std::string(field) + "`: expected u32");
  return static_cast<std::uint32_t>(*value.u64);
}

// Brings both forms to one array of pointers, so the types are checked in one place:
// [960,760,7,true] and the object with the same values give equal reports. The pointers lead into
// `value` and copy nothing.
Result<Report, std::string> read_fields(const json::Value& value) {
  std::array<const json::Value*, 4> fields{};
  if (value.is(json::Kind::Array)) {
    // The exact length makes the indexing below valid; a fifth value is refused, not ignored.
    if (value.items.size() != kFields.size())
      return err("invalid length " + std::to_string(value.items.size()) + ", expected a Report of 4 values");
    for (std::size_t i = 0; i < kFields.size(); ++i) fields[i] = &value.items[i];
  } else if (value.is(json::Kind::Object)) {
    // Repeated keys never get here: the reader refuses them.
    for (const auto& [name, member] : value.members) {
      std::size_t i = 0;
      while (i < kFields.size() && kFields[i] != name) ++i;
      // The search ran past the last name, so this key is none of the four.
      if (i == kFields.size())
        return err("unknown field `" + name + "`, expected one of `width`, `height`, `controls`, `valid`");
      fields[i] = &member;
    }
    // Runs after all members are placed, so the first gap in field order is named whatever the
    // order of the keys: {"valid":true,"height":760} reports `width`.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (fields[i] == nullptr) return err("missing field `" + std::string(kFields[i]) + "`");
    }
  } else {
    return err(std::string("invalid type: expected a Report object or array"));
  }
  Report report;
  TARNWICK_ASSIGN_OR_RETURN(report.width, read_u32(*fields[0], kFields[0]));
  TARNWICK_ASSIGN_OR_RETURN(report.height, read_u32(*fields[1], kFields[1]));
  TARNWICK_ASSIGN_OR_RETURN(report.controls, read_u32(*fields[2], kFields[2]));
  // No conversion: 1 or "true" is refused here.
  if (!fields[3]->is(json::Kind::Boolean)) return err(std::string("invalid value for `valid`: expected a boolean"));
  report.valid = fields[3]->boolean;
  return report;
}

}  // namespace

Result<Report, std::string> read_report(std::string_view args) {
  constexpr std::string_view kCommand = "ui_probe_ready";
  constexpr std::string_view kKey = "report";
  // Parsing, lookup and field errors all pass through this, so the page gets one form of argument
  // error that names the command and the key.
  auto failure = [&](std::string reason) { return err(webview::argument_error_text(kCommand, kKey, reason)); };
  auto parsed = json::parse(args);
  if (!parsed.ok()) return failure(parsed.error().message);
  // Arguments that are valid JSON but no object are answered like a missing key.
  const json::Value* value = parsed->is(json::Kind::Object) ? parsed->find(kKey) : nullptr;
  if (value == nullptr) return failure("command ui_probe_ready missing required key report");
  auto report = read_fields(*value);
  if (!report.ok()) return failure(std::move(report).error());
  return std::move(report).value();
}

std::string to_json(const Report& report) {
  json::Writer w;
  w.begin_object()
      .key("width").uint(report.width)
      .key("height").uint(report.height)
      .key("controls").uint(report.controls)
      .key("valid").boolean(report.valid)
      .end_object();
  return std::move(w).str();
}

// The limits are inclusive: 350x300 with 2 controls passes, 349x300 does not. One text covers each
// cause; the INFO line that report_step writes beforehand shows the numbers.
Result<void, std::string> validate(std::string_view label, const Report& report) {
  const bool known = label == "main" || label == "about" || label == "updates" || label == "settings";
  if (known && report.valid && report.width >= 350 && report.height >= 300 && report.controls >= 2) return {};
  return err("The native " + std::string(label) + " renderer did not produce its expected controls.");
}

// Fixed values, built without asking a vault runtime, so each call gives the same locked,
// non-capturing status.
contracts::VaultStatus vault_status() {
  contracts::VaultStatus status;
  status.state = contracts::VaultState::Locked;
  status.epoch = 1;
  status.capturing = false;
  status.capture_skipped_count = 0;
  status.capture_initializing = false;
  status.data_location = "Synthetic UI probe";
  status.auto_lock = {60, 300};
  status.sensitivity = {true, false};
  return status;
}

contracts::DesktopSettings desktop_settings() {
  contracts::DesktopSettings settings;
  settings.shortcut_enabled = false;
  settings.shortcut_active = false;
  settings.platform = "macos";
  settings.development_build = false;
  settings.privacy_policy_url = std::string(website::kPrivacyPolicyEnglish);
  return settings;
}

}  // namespace tarnwick::ui_probe
