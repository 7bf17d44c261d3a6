// The assembled application kept running for minutes under what a user does: the page polls, copies
// arrive every second, searches are typed, details opened, the vault locked and unlocked, the
// language changed, windows opened and closed. It must stay alive, answer every step and end with
// nothing on standard error from a sanitizer, an allocator or GLib.
//
// Its length is the build setting TARNWICK_SOAK_SECONDS; the environment variable of the same name
// overrides it for a longer run by hand (run this program directly then: ctest's time limit
// follows the build setting).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/app_gui/desktop.h"

namespace tarnwick::desktop {
namespace {

using namespace e2e;

std::chrono::seconds soak_length() {
  if (const char* set = std::getenv("TARNWICK_SOAK_SECONDS"); set != nullptr && *set != '\0') {
    return std::chrono::seconds(std::strtol(set, nullptr, 10));
  }
  return std::chrono::seconds(TARNWICK_SOAK_SECONDS);
}

// Resident memory of a process in KiB, from the kernel's status file; -1 when it is gone.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Lines that no healthy run prints: sanitizer and allocator reports, WebKit's allocator panic,
// GLib's and GTK's criticals and warnings.
std::vector<std::string> alarming_lines(const std::string& path) {
  static constexpr std::array kMarks = {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                                        "runtime error:",   "pas panic",     "double free",
                                        "corrupted",        "malloc(): ",    "free(): ",
                                        "CRITICAL **",      "WARNING **",    "Segmentation fault"};
  std::vector<std::string> found;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (std::any_of(kMarks.begin(), kMarks.end(),
                    [&](const char* m) { return line.find(m) != std::string::npos; })) {
      found.push_back(line);
    }
  }
  return found;
}

// A word found in the copy of one tick only ("mark6z" is no part of "mark66z").
std::string mark(int n) { return "mark" + std::to_string(n) + "z"; }

// Things a user copies, each beginning with its mark: plain notes, links, credentials that
// masking flags, e-mail addresses, longer texts.
std::string copied_text(int n) {
  const std::string m = mark(n);
  switch (n % 6) {
    case 0:
      return m + " note about the quarterly figures";
    case 1:
      return m + " https://example.org/soak/" + std::to_string(n);
    case 2:
      return m + " password: hunter2soak" + std::to_string(n);
    case 3:
      return m + " Grüße aus İstanbul";
    case 4:
      return m + " contact soak" + std::to_string(n) + "@example.com for the keys";
    default: {
      std::string long_text = m + " long text\n";
      while (long_text.size() < 48 * 1024) long_text += "a line of ordinary prose that fills the entry. ";
      return long_text;
    }
  }
}

// Waits until the list shows exactly the one entry that holds `word`; generously, as on two busy
// cores a sanitized build's search and its list can take seconds.
bool only_matches(Application& app, const std::string& word) {
  return testing::eventually(
      [&] {
        const json shown = app.act("texts", ".entry p");
        return shown.is_object() && shown.value("ok", false) && shown["value"].size() == 1 &&
               shown["value"][0].get<std::string>().find(word) != std::string::npos;
      },
      30s);
}

TEST_F(Desktop, StaysUpUnderAScriptedWorkload) {
  const auto length = soak_length();
  const std::string log = (home() / "stderr.log").string();
  std::vector<std::string> extra;
#if defined(__SANITIZE_ADDRESS__)
  // WebKit's own allocator hands its memory to no one; with the system's, AddressSanitizer sees
  // every allocation and release that passes through WebKit in this process.
  extra.push_back("Malloc=1");
#endif
  auto app = launch({"--product-page"}, extra, log);
  ASSERT_TRUE(app) << "the product page came up with its driver";
  const pid_t pid = app->pid();
  auto ok = [](const json& report) { return report.is_object() && report.value("ok", false); };
  std::vector<std::string> failures;
  int tick = 0;
  auto expect = [&](const std::string& what, const json& report) {
    if (ok(report)) return true;
    failures.push_back("tick " + std::to_string(tick) + ", " + what + ": " +
                       (report.is_null() ? std::string("no report") : report.dump()));
    return false;
  };

  // The entries the vault holds, by its status; none while it is locked or when it does not answer.
  auto entry_count = [&]() -> std::optional<long> {
    const json status = app->invoke("vault_status");
    if (!ok(status) || !status["value"].value("entryCount", json()).is_number()) return std::nullopt;
    return status["value"]["entryCount"].get<long>();
  };

  const std::string passphrase = "correct horse battery staple";
  ASSERT_PRED1(ok, app->act("wait", ".setup-form h2", {{"text", "Create your vault"}}));
  ASSERT_PRED1(ok, app->act("fill", ".setup-form input[type=password]", {{"value", passphrase}}));
  ASSERT_PRED1(ok, app->act("fill", ".setup-form label:nth-of-type(2) input", {{"value", passphrase}}));
  ASSERT_PRED1(ok, app->act("check", ".setup-form .checkbox input", {{"checked", true}}));
  ASSERT_PRED1(ok, app->act("click", ".setup-form button.primary", {{"text", "Create vault"}}));
  ASSERT_PRED1(ok, app->act("wait", ".vault-state", {{"text", "Unlocked"}}));
  ASSERT_TRUE(copy_until_seen("soak begins", [&] {
    return ok(app->act("wait", ".entry p", {{"text", "soak begins"}, {"limit", 5000}}));
  }));

  const long first_rss = resident_kib(pid);
  const auto start = std::chrono::steady_clock::now();
  std::set<std::string> ready;
  const std::array<const char*, 4> languages = {"de", "ja", "fr", "en-US"};
  for (; std::chrono::steady_clock::now() - start < length && app->running(); ++tick) {
    const auto tick_start = std::chrono::steady_clock::now();
    const std::optional<long> before = entry_count();
    copy_with_xclip(copied_text(tick));
    // Capture reads the clipboard as it finds it, a few times a second: a copy replaced before it
    // is read is never recorded, as on any desktop. A busy machine can hold capture back for longer
    // than a tick, so each copy stays on the clipboard until the vault holds it.
    if (before && !testing::eventually(
                      [&] {
                        std::this_thread::sleep_for(100ms);
                        const std::optional<long> now = entry_count();
                        return now && *now > *before;
                      },
                      30s)) {
      failures.push_back("tick " + std::to_string(tick) + ": the copy was not recorded within 30 s");
    }

    if (tick % 3 == 1) {
      // Type a search for the previous copy, open its detail, clear the search.
      const std::string word = mark(tick - 1);
      expect("search", app->act("fill", ".search-field input", {{"value", word}}));
      if (only_matches(*app, word)) {
        expect("select", app->act("click", ".entry"));
        expect("detail", app->act("wait", ".representation pre", {{"text", word}, {"limit", 10000}}));
      } else {
        failures.push_back("tick " + std::to_string(tick) + ": the search for " + word +
                           " did not list it alone; the list shows " +
                           app->act("texts", ".entry p").dump().substr(0, 400));
      }
      expect("clear search", app->act("fill", ".search-field input", {{"value", ""}}));
    }
    if (tick % 30 == 29) {
      expect("lock", app->act("click", ".toolbar-actions button", {{"text", "Lock"}}));
      expect("locked", app->act("wait", ".center-state h1", {{"text", "Your vault is locked"}}));
      expect("unlock", app->act("click", ".center-state button.primary", {{"text", "Unlock with this Mac"}}));
      expect("unlocked", app->act("wait", ".vault-state", {{"text", "Unlocked"}}));
    }
    if (tick % 20 == 10) {
      // Another window opened, used and closed again.
      const std::string surface = std::array{"settings", "about", "updates"}[(tick / 20) % 3];
      if (expect("open " + surface, app->invoke("open_surface", {{"surface", surface}}))) {
        // The window's driver says once that it listens.
        if (ready.insert(surface).second && !app->ready(surface))
          failures.push_back(surface + " never listened");
        expect(surface + " page", app->act("wait", "body", {}, surface));
        expect("close " + surface, app->invoke("close_surface", {}, surface));
      }
    }
    if (tick % 45 == 44) {
      const std::string language = languages[(tick / 45) % languages.size()];
      expect("language " + language, app->invoke("set_language", {{"preference", language}}));
      expect("page in " + language, app->act("wait", "html[lang=\"" + language + "\"]"));
      expect("back to English", app->invoke("set_language", {{"preference", "en-US"}}));
      expect("page in English", app->act("wait", "html[lang=\"en-US\"]"));
    }
    const json status = app->invoke("vault_status");
    if (!expect("status", status)) break;
    if (tick % 60 == 0) {
      std::printf("soak %3lld s: tick %d, %s entries, resident %ld KiB\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()),
                  tick, status["value"].value("entryCount", json()).dump().c_str(), resident_kib(pid));
      std::fflush(stdout);
    }
    if (!failures.empty()) break;
    std::this_thread::sleep_until(tick_start + 1s);
  }

  const auto standard_error = [&] {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  EXPECT_TRUE(app->running()) << "the application died after " << tick << " ticks; its standard error:\n"
                              << standard_error();
  EXPECT_EQ(failures, std::vector<std::string>{}) << "its standard error:\n" << standard_error();
  // Capture still records at the end of the run.
  EXPECT_TRUE(copy_until_seen("soak ends", [&] {
    return ok(app->act("wait", ".entry p", {{"text", "soak ends"}, {"limit", 5000}}));
  }));
  std::printf("soak: %d ticks, resident memory %ld KiB at the start, %ld KiB at the end\n", tick, first_rss,
              resident_kib(pid));

  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
  EXPECT_EQ(app->exit_status(), 0);
  EXPECT_EQ(alarming_lines(log), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwick::desktop
