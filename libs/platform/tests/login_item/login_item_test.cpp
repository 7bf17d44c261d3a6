/*
 * Tests starting the program at login through a desktop entry in an autostart folder, using a
 * temporary directory in place of the user's own. The fixture describes the target, meaning
 * folder, application id and executable, and the tests change it before they call the functions
 * under test. Status is read back from the entry on disk each time, so entries written by the
 * library and by hand go through the same check. Opening the folder goes to a launcher that only
 * records the address.
 */
#include "platform/login_item/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::login_item {
namespace {

// Reports success without starting anything, so the test can inspect the address it was given.
class RecordingLauncher final : public file_url::Launcher {
 public:
  bool open_uri(const std::string& uri) override {
    calls.push_back(uri);
    return true;
  }
  std::vector<std::string> calls;
};

class LoginItem : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the path, so leftovers are removed first.
    root_ = std::filesystem::temp_directory_path() / ("tarnwick-login-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    // Only named here, not created: registering has to make the missing folders itself.
    target_.autostart_directory = root_ / "config" / "autostart";
    target_.application_id = "app.tarnwick.desktop";
    target_.executable = "/bin/true";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path entry() const { return target_.autostart_directory / "app.tarnwick.desktop.desktop"; }
  void write_entry(const std::string& text) {
    std::filesystem::create_directories(target_.autostart_directory);
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // status check reads it. Opening it truncates the file, which lets one test write several
    // entries in turn.
    std::ofstream(entry()) << text;
  }
  std::optional<LoginItemState> status() { return login_item_status(target_).value(); }

  std::filesystem::path root_;
  LoginItemTarget target_;
};

TEST_F(LoginItem, RegisterReadBackUnregisterReadBack) {
  EXPECT_EQ(status(), LoginItemState::NotRegistered);
  ASSERT_TRUE(set_login_item_enabled(true, target_).ok());
  EXPECT_EQ(status(), LoginItemState::Enabled);

  struct stat info {};
  ASSERT_EQ(stat(entry().c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::stringstream text;
  text << std::ifstream(entry()).rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/bin/true\"\n"), std::string::npos);

  ASSERT_TRUE(set_login_item_enabled(false, target_).ok());
  EXPECT_EQ(status(), LoginItemState::NotRegistered);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  // Unregistering what is not registered is not an error.
  EXPECT_TRUE(set_login_item_enabled(false, target_).ok());
}

TEST_F(LoginItem, ExecutablePathWithSpecialCharactersRoundTrips) {
  // A launcher would take a bare %u for a field code and drop it.
  const auto dir = root_ / "my apps" / "a\"b$c\\d`e%u 100%";
  std::filesystem::create_directories(dir);
  target_.executable = (dir / "tarnwick").string();
  // A real file has to stand at the odd path, because the status depends on whether the registered
  // program exists.
  std::filesystem::copy_file("/bin/true", target_.executable);
  ASSERT_TRUE(set_login_item_enabled(true, target_).ok());
  std::stringstream text;
  text << std::ifstream(entry()).rdbuf();
  // Quoted for the Exec rules, then the key file's own escaping doubles each backslash.
  const std::string exec =
      "Exec=\"" + (root_ / "my apps").string() + R"(/a\\"b\\$c\\\\d\\`e%%u 100%%/tarnwick")" + "\n";
  // Traced for single characters: a quote becomes \" and then \\", a backslash becomes two and
  // then four, and %u becomes %%u, which a launcher reads as a literal percent sign.
  EXPECT_NE(text.str().find(exec), std::string::npos) << text.str();
  EXPECT_EQ(status(), LoginItemState::Enabled);
  std::filesystem::remove(target_.executable);
  EXPECT_EQ(status(), LoginItemState::NotFound);  // the registered program is gone
}

TEST_F(LoginItem, StatesOfHandWrittenEntries) {
  const struct {
    const char* text;
    LoginItemState state;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/bin/true\n", LoginItemState::Enabled},
      {"[Desktop Entry]\nExec=/bin/true\nHidden=true\n", LoginItemState::NotRegistered},
      {"[Desktop Entry]\nExec=/bin/true\nX-GNOME-Autostart-enabled=false\n", LoginItemState::NotRegistered},
      {"[Desktop Entry]\nExec=/nonexistent/tarnwick\n", LoginItemState::NotFound},
      {"[Desktop Entry]\nType=Application\n", LoginItemState::NotFound},
      {"not a key file", LoginItemState::NotFound},
  };
  // An entry that is switched off counts as NotRegistered even though its program exists. One
  // without a usable command, whether Exec is missing, points nowhere or the text does not parse,
  // counts as NotFound.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_entry(c.text);
    EXPECT_EQ(status(), c.state);
  }
}

TEST_F(LoginItem, FailuresCarryTheSystemError) {
  // The autostart "folder" is a file: nothing can be created inside it.
  std::filesystem::create_directories(root_);
  std::ofstream(root_ / "blocker") << "x";
  target_.autostart_directory = root_ / "blocker";
  const auto error = set_login_item_enabled(true, target_).error();
  // Only the beginning and the final period are fixed, since the middle depends on the system's
  // error.
  EXPECT_EQ(error.rfind("Service Management error ", 0), 0u) << error;
  EXPECT_EQ(error.back(), '.');
}

TEST_F(LoginItem, OpeningShowsTheAutostartFolder) {
  RecordingLauncher launcher;
  ASSERT_TRUE(open_login_items(target_, launcher).ok());
  ASSERT_EQ(launcher.calls.size(), 1u);
  // Plain concatenation matches as long as the temporary path has no characters that a URI must
  // escape.
  EXPECT_EQ(launcher.calls[0], "file://" + target_.autostart_directory.string());
  // The fixture leaves the folder missing, so opening must have created it.
  EXPECT_TRUE(std::filesystem::is_directory(target_.autostart_directory));
}

}  // namespace
}  // namespace tarnwick::login_item
