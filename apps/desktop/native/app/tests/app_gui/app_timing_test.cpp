// What a user waits for in the running program with a vault of 5,000 entries, read from the
// page's own performance marks through the test driver: start to the window drawn, the unlock
// pressed to the first rows drawn, and a key pressed in the search field to the list drawn again.
// The figures are printed, not asserted (speed belongs to benchmarks); the test checks only that
// every step happened. The vault is made through the bridge, then filled with the realistic
// history fixture sealed for its keys while the program is stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapters/tests/support/realistic_history.h"
#include "adapters/vault_files/manifest.h"
#include "app/tests/app_gui/desktop.h"

namespace tarnwick::desktop {
namespace {

using namespace e2e;

constexpr std::size_t kEntries = 5000;
// Figures of an optimized build are worth repeating; a sanitized build only walks the steps once.
#ifdef NDEBUG
constexpr int kRounds = 3;
#else
constexpr int kRounds = 1;
#endif

bool ok(const json& report) { return report.value("ok", false); }

double wall_millis(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

// The page's marks as the driver reads them: wall-clock milliseconds of each tarnwick mark.
struct Marks {
  std::vector<std::pair<std::string, double>> marks;
  double origin = 0;  // when the page's navigation began
  double loaded = 0;  // when its document was loaded

  // The time of the first mark of this name at or after `after`.
  std::optional<double> at(const std::string& name, double after = 0) const {
    for (const auto& [mark, time] : marks) {
      if (mark == "tarnwick:" + name && time >= after) return time;
    }
    return std::nullopt;
  }
};

Marks read_marks(Application& app, bool clear = false) {
  const json report = app.act("marks", "html", {{"clear", clear}});
  Marks out;
  if (!ok(report)) return out;
  const double origin = report["value"]["timeOrigin"].get<double>();
  out.origin = origin;
  if (report["value"]["loaded"].is_number()) out.loaded = origin + report["value"]["loaded"].get<double>();
  for (const auto& m : report["value"]["marks"]) {
    out.marks.emplace_back(m["name"].get<std::string>(), origin + m["startTime"].get<double>());
  }
  return out;
}

// Reads the marks until `done` accepts them, for up to a minute.
std::optional<Marks> wait_marks(Application& app, const std::function<bool(const Marks&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    Marks marks = read_marks(app);
    if (done(marks)) return marks;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void report(const std::string& what, const std::vector<double>& millis) {
  std::string line = "timing: " + what + ":";
  for (const double m : millis) line += " " + std::to_string(static_cast<long>(m + 0.5)) + " ms";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

TEST_F(Desktop, TimesTheRunningProgramWithAFullVault) {
  std::vector<double> first_start;
  {
    const double spawned = wall_millis(std::chrono::system_clock::now());
    auto app = launch(/*product_page=*/true);
    ASSERT_TRUE(app) << "the product page came up with its driver";
    const auto started = wait_marks(*app, [](const Marks& m) { return m.at("status-painted").has_value(); });
    ASSERT_TRUE(started) << "the window was drawn";
    first_start.push_back(*started->at("status-painted") - spawned);
    const json created = app->invoke("create_vault", kCreate);
    ASSERT_PRED1(ok, created) << text_of(created);
    app->close_input();
    ASSERT_TRUE(app->wait_exit(30s)) << "the application quits";
  }
  std::optional<std::filesystem::path> vault_dir;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home() / "data")) {
    if (entry.path().filename() == vault_files::kManifestFile) vault_dir = entry.path().parent_path();
  }
  ASSERT_TRUE(vault_dir) << "the vault's manifest";
  const auto header = vault_files::VaultHeader::read(*vault_dir);
  ASSERT_TRUE(header.ok()) << header.error();
  const auto written = fixtures::write_history(*vault_dir / vault_files::kDatabaseFile, header->vault,
                                               {header->device, header->recovery}, kEntries);
  ASSERT_TRUE(written.ok()) << written.error();

  // Per figure, the times of every round (and per query, for the keystrokes).
  std::map<std::string, std::vector<double>> figures;
  const std::vector<std::string> queries = {"e", "the", "meeting", "\u0130stanbul", "zqxjkv", ""};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const double spawned = wall_millis(std::chrono::system_clock::now());
    auto app = launch(/*product_page=*/true);
    ASSERT_TRUE(app) << "the product page came up";
    // Start: the window drawn with the vault's state (the locked screen).
    const auto started = wait_marks(*app, [](const Marks& m) { return m.at("status-painted").has_value(); });
    ASSERT_TRUE(started) << "the window was drawn";
    figures["start: window drawn"].push_back(*started->at("status-painted") - spawned);
    figures["start: navigation began"].push_back(started->origin - spawned);
    figures["start: document loaded"].push_back(started->loaded - spawned);
    ASSERT_PRED1(ok, app->act("wait", ".center-state h1", {{"text", "Your vault is locked"}}));

    // Unlock: the button pressed to the first rows drawn.
    read_marks(*app, /*clear=*/true);
    ASSERT_PRED1(ok, app->act("click", ".center-state button.primary", {{"text", "Unlock with this Mac"}}));
    const auto unlocked = wait_marks(*app, [](const Marks& m) {
      const auto pressed = m.at("unlock");
      return pressed && m.at("history-painted", *pressed).has_value();
    });
    ASSERT_TRUE(unlocked) << "the first rows were drawn";
    const double pressed = *unlocked->at("unlock");
    auto after = [&](const std::string& name) { return *unlocked->at(name, pressed) - pressed; };
    figures["unlock: first rows drawn"].push_back(after("history-painted"));
    figures["unlock: unlock answered"].push_back(after("unlock-answer"));
    figures["unlock: history requested (the page's wait after the state changed)"].push_back(
        after("history-request"));
    figures["unlock: history answered"].push_back(after("history-answer"));
    figures["unlock: rows rendered"].push_back(after("history-rendered"));
    ASSERT_PRED1(ok, app->act("wait", ".entry"));

    // Keystrokes: each query typed as one change of the field, then the list drawn for it. The
    // first pass reads records whose keys the unlock's default view did not keep yet; the second
    // is warm.
    for (const std::string pass : {"first", "warm"}) {
      for (const std::string& query : queries) {
        SCOPED_TRACE(pass + " " + query);
        read_marks(*app, /*clear=*/true);
        ASSERT_PRED1(ok, app->act("fill", ".search-field input", {{"value", query}}));
        const auto drawn = wait_marks(*app, [](const Marks& m) {
          const auto typed = m.at("search-input");
          return typed && m.at("history-painted", *typed).has_value();
        });
        ASSERT_TRUE(drawn) << "the list was drawn for the query";
        const double typed = *drawn->at("search-input");
        auto since = [&](const std::string& name) { return *drawn->at(name, typed) - typed; };
        const std::string name = "key, " + pass + ", \"" + query + "\": ";
        figures[name + "list drawn"].push_back(since("history-painted"));
        figures[name + "history request"].push_back(since("history-answer") - since("history-request"));
        figures[name + "rendered and drawn"].push_back(since("history-painted") - since("history-answer"));
      }
    }
    app->close_input();
    ASSERT_TRUE(app->wait_exit(30s)) << "the application quits";
  }
  report("first start in a new home: window drawn (set-up screen)", first_start);
  for (const auto& [name, millis] : figures) report(name, millis);
}

}  // namespace
}  // namespace tarnwick::desktop
