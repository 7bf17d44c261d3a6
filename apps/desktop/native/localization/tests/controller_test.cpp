/*
 * Drives the language controller and set_language against real files in a temporary directory,
 * comparing the values in memory and the bytes on disk after start-up, successful saves and failed
 * ones. settings builds an expected value and expect_settings compares it with a snapshot or an
 * answer. Failures come from a Syscalls subclass or a blocked path, and RecordingListener stands
 * for the rest of the application, noting the order of the steps it is asked for. The test of
 * setup works through environment variables, which belong to the whole process, so it unsets them
 * at its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "adapters/vault_files/atomic_file.h"
#include "localization/controller.h"
#include "localization/preferences.h"

namespace tarnwick::localization {
namespace {

using adapters_testing::entries;
using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using contracts::LanguageSettings;
using contracts::UserMessage;

LanguageSettings settings(std::string preference, std::string locale,
                          std::optional<std::string> error = std::nullopt) {
  return LanguageSettings{std::move(preference), std::move(locale), std::move(error)};
}

void expect_settings(const LanguageSettings& actual, const LanguageSettings& expected) {
  EXPECT_EQ(actual.preference, expected.preference);
  EXPECT_EQ(actual.locale, expected.locale);
  EXPECT_EQ(actual.error, expected.error);
}

// GoogleTest builds a new fixture object for each test, so each starts with its own dir_.
class LanguageControllerTest : public ::testing::Test {
 protected:
  std::filesystem::path settings_path() const { return dir_ / std::string(kSettingsFileName); }
  TempDir dir_;
};

TEST_F(LanguageControllerTest, StartsFromTheFileOrTheSystemLanguages) {
  {
    // There is no fr-CA catalog; the tag matches by its primary language and gives fr before en-US
    // is looked at.
    LanguageController controller(settings_path(), {"fr-CA", "en-US"});
    expect_settings(controller.snapshot(), settings("system", "fr"));
    EXPECT_TRUE(entries(dir_.path()).empty()) << "nothing is written before a save";
  }
  write_file(settings_path(), R"({"version":1,"language":"ko"})");
  // The file is read in the constructor, so seeing the new contents takes a second controller; the
  // saved ko then wins over fr-CA.
  LanguageController controller(settings_path(), {"fr-CA"});
  expect_settings(controller.snapshot(), settings("ko", "ko"));
  EXPECT_EQ(controller.locale(), "ko");
}

TEST_F(LanguageControllerTest, RejectedFileRunsInEnglishWithTheReasonAndIsKept) {
  const std::string contents = R"({"version":2,"language":"fr"})";
  write_file(settings_path(), contents);
  // de-DE would resolve to de, so en-US here shows that the system languages are passed over when
  // the file is rejected.
  LanguageController controller(settings_path(), {"de-DE"});
  expect_settings(controller.snapshot(), settings("system", "en-US", std::string(kSettingsUnsupported)));
  EXPECT_EQ(read_file(settings_path()), contents);
}

TEST_F(LanguageControllerTest, SaveWritesTheFileResolvesAgainstTheCapturedLanguagesAndClearsTheError) {
  write_file(settings_path(), "not json");
  LanguageController controller(settings_path(), {"ja-JP"});
  ASSERT_TRUE(controller.snapshot().error.has_value());

  auto saved = controller.save("de");
  ASSERT_TRUE(saved.ok());
  expect_settings(saved.value(), settings("de", "de"));
  expect_settings(controller.snapshot(), settings("de", "de"));
  EXPECT_EQ(read_file(settings_path()), R"({"version":1,"language":"de"})");

  // Start-up ran in en-US because of the bad file, yet the captured ja-JP was kept and now gives
  // ja.
  saved = controller.save("system");
  ASSERT_TRUE(saved.ok());
  expect_settings(saved.value(), settings("system", "ja"));
  EXPECT_EQ(read_file(settings_path()), R"({"version":1,"language":"system"})");
  // The single entry shows that a save leaves no other file behind.
  EXPECT_THAT(entries(dir_.path()), ::testing::ElementsAre(std::string(kSettingsFileName)));
}

TEST_F(LanguageControllerTest, SaveCreatesMissingDirectories) {
  const auto nested = dir_ / "data" / "Tarnwick" / std::string(kSettingsFileName);
  LanguageController controller(nested, {});
  ASSERT_TRUE(controller.save("vi").ok());
  EXPECT_EQ(read_file(nested), R"({"version":1,"language":"vi"})");
}

TEST_F(LanguageControllerTest, FailedSavesKeepTheFileAndTheValues) {
  struct FailingRename : vault_files::Syscalls {
    // Overrides rename alone, so the start-up read works as usual and only the save meets the
    // error.
    int rename(const char*, const char*) override {
      errno = EIO;
      return -1;
    }
  } failing_rename;
  const std::string contents = R"({"version":1,"language":"es"})";
  write_file(settings_path(), contents);

  struct Case {
    const char* name;
    std::filesystem::path path;
    vault_files::Syscalls* sys;
    const char* preference;
    std::string detail;
  };
  // A plain file in the place of a parent directory makes creating the directory fail with
  // not_a_directory.
  const auto blocked = dir_ / "plain-file";
  write_file(blocked, "x");
  const std::vector<Case> cases = {
      {"other letter case", settings_path(), &vault_files::system_syscalls(), "EN-US",
       "The language identifier is unsupported."},
      {"system in capitals", settings_path(), &vault_files::system_syscalls(), "System",
       "The language identifier is unsupported."},
      {"write fails", settings_path(), &failing_rename, "fr", vault_files::io(EIO).to_string()},
      {"directory cannot be made", blocked / "sub" / std::string(kSettingsFileName),
       &vault_files::system_syscalls(), "fr", std::make_error_code(std::errc::not_a_directory).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageController controller(c.path, {"ja"}, *c.sys);
    // The first three cases start from the file with es. In the last, the path cannot be reached,
    // so start-up takes system without an error and resolves it to ja.
    const auto before = controller.snapshot();

    const auto saved = controller.save(c.preference);

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), UserMessage("language.saveFailed", c.detail));
    expect_settings(controller.snapshot(), before);
    EXPECT_EQ(read_file(settings_path()), contents);
  }
  EXPECT_THAT(entries(dir_.path()), ::testing::ElementsAre(std::string(kSettingsFileName), "plain-file"));
}

// Four threads make 25 saves each, 100 in all, and any thread may finish last. The test therefore
// derives the expected file and locale from the final snapshot instead of naming a winner.
TEST_F(LanguageControllerTest, ConcurrentSavesLeaveFileAndValuesInAgreement) {
  LanguageController controller(settings_path(), {});
  std::vector<std::thread> threads;
  for (const char* code : {"de", "fr", "ko", "system"}) {
    // The code is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&controller, code] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(controller.save(code).ok());
    });
  }
  for (auto& t : threads) t.join();
  const auto final = controller.snapshot();
  EXPECT_EQ(read_file(settings_path()), serialize_preferences(final.preference));
  EXPECT_EQ(final.locale, final.preference == "system" ? "en-US" : final.preference);
}

TEST(Locale, EnglishWithoutAController) { EXPECT_EQ(locale(nullptr), "en-US"); }

TEST(Setup, CapturesTheSystemLanguagesOnce) {
  TempDir dir;
  ::setenv("LANGUAGE", "ja_JP:en_US", 1);
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  // LANGUAGE holds a colon-separated list in order of preference, so Japanese comes first although
  // LC_ALL names English.
  const auto controller = setup(dir / std::string(kSettingsFileName));
  ::setenv("LANGUAGE", "de_DE", 1);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(locale(controller.get()), "ja");
  ASSERT_FALSE(controller->system_languages().empty());
  EXPECT_EQ(controller->system_languages().front(), "ja-JP");
  // "system" later resolves against the list captured at setup, not the new environment.
  ASSERT_TRUE(controller->save("system").ok());
  // A fresh look at the environment would give de here.
  EXPECT_EQ(controller->locale(), "ja");
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
}

// Records what a saved language re-texts; each step can be made to fail.
class RecordingListener : public LanguageChangeListener {
 public:
  bool fail = false;
  std::vector<std::string> calls;
  std::optional<LanguageSettings> announced;

  Result<void, std::string> retext_menus() override { return step("menus"); }
  Result<void, std::string> refresh_window_titles() override { return step("titles"); }
  Result<void, std::string> announce(const LanguageSettings& s) override {
    announced = s;
    return step("announce");
  }

 private:
  // Notes the name before failing, so a failed step still shows in calls.
  Result<void, std::string> step(const char* name) {
    calls.emplace_back(name);
    if (fail) return err(std::string(name) + " broke");
    return {};
  }
};

TEST_F(LanguageControllerTest, SetLanguageRetextsTheApplicationAfterTheSave) {
  LanguageController controller(settings_path(), {"ko-KR"});
  RecordingListener listener;
  std::ostringstream log;

  // The preference stays system while the locale becomes ko, from ko-KR.
  const auto result = set_language("settings", controller, "system", listener, log);

  ASSERT_TRUE(result.ok());
  expect_settings(result.value(), settings("system", "ko"));
  EXPECT_THAT(listener.calls, ::testing::ElementsAre("menus", "titles", "announce"));
  ASSERT_TRUE(listener.announced);
  expect_settings(*listener.announced, settings("system", "ko"));
  EXPECT_EQ(log.str(), "");
}

TEST_F(LanguageControllerTest, SetLanguageReportsListenerFailuresAndStillSucceeds) {
  LanguageController controller(settings_path(), {});
  RecordingListener listener;
  listener.fail = true;
  std::ostringstream log;

  // All three steps fail, and three log lines follow: one failure does not keep the next step from
  // running.
  const auto result = set_language("main", controller, "fr", listener, log);

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(controller.locale(), "fr");
  EXPECT_EQ(log.str(),
            "The saved language could not be applied to the status menu: menus broke\n"
            "Could not update app window titles: titles broke\n"
            "Could not announce the saved language: announce broke\n");
}

TEST_F(LanguageControllerTest, SetLanguageRefusesOtherWindowsAndFailedSavesReachNoListener) {
  LanguageController controller(settings_path(), {});
  RecordingListener listener;
  std::ostringstream log;
  // Window names are compared exactly, so "Main" and the empty name are refused like any other.
  for (const char* window : {"about", "updates", "", "Main"}) {
    const auto result = set_language(window, controller, "de", listener, log);
    ASSERT_FALSE(result.ok()) << window;
    EXPECT_EQ(result.error(),
              UserMessage("error.unknown", "This window cannot access the requested vault operation."));
  }
  // The main window may save, but EN-US is not a catalog code byte for byte, so this call gets
  // past the window check and fails in save.
  const auto refused = set_language("main", controller, "EN-US", listener, log);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().key, "language.saveFailed");
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_TRUE(entries(dir_.path()).empty());
}

}  // namespace
}  // namespace tarnwick::localization
