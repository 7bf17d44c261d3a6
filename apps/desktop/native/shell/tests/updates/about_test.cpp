/*
 * Checks that application details come from configured values unless a bundle lookup supplies its
 * own, and that the outside pages either reach a launcher or give a fixed error. The first test
 * feeds a lookup over a map and compares the whole serialized result. The page tests pass a
 * recording launcher to the functions that open pages, then read back which addresses arrived and
 * in what order. The same launcher can be switched to fail, which brings out the message belonging
 * to each page.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contracts/json_form.h"
#include "shell/updates/about.h"
#include "shell/website.h"

namespace tarnwick::updates {
namespace {

using contracts::DistributionChannel;
using contracts::UserMessage;

// Records the address before returning the result, so a failing launch is still listed in opened.
// An empty list therefore proves that the launcher was not called at all.
class RecordingLauncher final : public file_url::Launcher {
 public:
  bool open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return succeeds;
  }
  std::vector<std::string> opened;
  bool succeeds = true;
};

TEST(LocalInfo, TheBundleReplacesEachConfiguredValueItHas) {
  std::vector<std::string> asked;
  std::map<std::string, std::string> bundle;
  // Captures bundle by reference, so filling the map later changes what this same lookup answers
  // in the second call.
  const BundleValue lookup = [&](std::string_view key) -> std::optional<std::string> {
    asked.emplace_back(key);
    auto it = bundle.find(std::string(key));
    return it == bundle.end() ? std::nullopt : std::optional(it->second);
  };
  const Configured configured{"Tarnwick", "0.4.0", std::nullopt, "Configured notice"};

  // A bundle without values: the configured ones, and no build number.
  EXPECT_EQ(contracts::to_json(local_info(configured, lookup)),
            R"({"name":"Tarnwick","version":"0.4.0","buildNumber":null,"channel":"web",)"
            R"("copyright":"Configured notice"})");
  // The name has no key of its own: it stays the configured one even when the bundle has values.
  // The comparison also fixes the order of the lookups and that each key is asked once.
  EXPECT_EQ(asked, (std::vector<std::string>{"CFBundleShortVersionString", "CFBundleVersion",
                                             "NSHumanReadableCopyright"}));

  bundle = {{"CFBundleShortVersionString", "0.4.1"},
            {"CFBundleVersion", "42"},
            {"NSHumanReadableCopyright", "(c)"}};
  EXPECT_EQ(
      contracts::to_json(local_info(configured, lookup)),
      R"json({"name":"Tarnwick","version":"0.4.1","buildNumber":"42","channel":"web","copyright":"(c)"})json");
}

TEST(OutsidePages, OpenTheMakersPagesAndSayWhichFailed) {
  RecordingLauncher launcher;
  ASSERT_TRUE(open_app_website(launcher).ok());
  ASSERT_TRUE(open_app_changelog(launcher).ok());
  contracts::AppInfo web{"Tarnwick", "0.4.0", std::nullopt, DistributionChannel::Web, std::nullopt};
  ASSERT_TRUE(open_update_download(web, launcher).ok());
  web.channel = DistributionChannel::Development;
  ASSERT_TRUE(open_update_download(web, launcher).ok());
  EXPECT_EQ(launcher.opened, (std::vector<std::string>{
                                 std::string(website::kProductPage), std::string(website::kChangelog),
                                 std::string(website::kProductPage), std::string(website::kProductPage)}));

  // The channel is still Development here, so the third error below comes from the failed launch
  // and not from a refusal of the channel.
  launcher.succeeds = false;
  EXPECT_EQ(open_app_website(launcher).error(),
            UserMessage("error.unknown", "The app website could not be opened."));
  EXPECT_EQ(open_app_changelog(launcher).error(),
            UserMessage("updates.error", "The changelog could not be opened."));
  EXPECT_EQ(open_update_download(web, launcher).error(),
            UserMessage("updates.error", "The download page could not be opened."));
}

TEST(OutsidePages, StoreBuildsAndStoreApplicationsHaveNoWebDownload) {
  RecordingLauncher launcher;
  for (auto channel : {DistributionChannel::Store, DistributionChannel::Unknown}) {
    const contracts::AppInfo info{"Tarnwick", "0.4.0", std::nullopt, channel, std::nullopt};
    EXPECT_EQ(open_update_download(info, launcher).error(),
              UserMessage("updates.error", "Web updates are unavailable for this distribution channel."));
  }
  // The refusal has to come before the launcher is used; an error returned after opening the page
  // would fail here.
  EXPECT_TRUE(launcher.opened.empty());
  // This system has neither store application.
  for (auto source : {contracts::AppleUpdateSource::AppStore, contracts::AppleUpdateSource::TestFlight}) {
    EXPECT_EQ(open_update_source(source).error(),
              UserMessage("updates.error", "The selected Apple update application is unavailable."));
  }
}

}  // namespace
}  // namespace tarnwick::updates
