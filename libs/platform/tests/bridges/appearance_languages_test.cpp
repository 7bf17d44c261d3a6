/*
 * Tests two separate things: turning locale names into language tags, and the functions that show
 * or hide the Dock icon. The latter run against RecordingHost, whose switches imitate a system
 * that refuses a policy or silently ignores it, and once against the default host.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/appearance/appearance.h"
#include "platform/preferred_languages/preferred_languages.h"

namespace tarnwick::platform {
namespace {

// In the first case "zh_CN.UTF-8" gives "zh-CN", "zh_CN" repeats it, both "zh" forms are shorter
// variants of it and "C" gives nothing, so one tag is left.
TEST(PreferredLanguages, LocaleNamesBecomeTagsInOrder) {
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  } cases[] = {
      {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}, {"zh-CN"}},
      {{"vi", "en", "C"}, {"vi", "en"}},
      {{"de_AT.UTF-8@euro", "de_AT", "de", "en_US", "en"}, {"de-AT", "en-US"}},
      {{"C.UTF-8", "C", "POSIX"}, {}},
      {{"sr@latin", "bad name"}, {"sr"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(languages_from_locale_names(c.names), c.tags);
  }
}

// With refuse set, the setter reports failure; with ignore set, it reports success but keeps the
// old policy. Attempts are counted in either case.
class RecordingHost final : public appearance::ApplicationHost {
 public:
  appearance::ActivationPolicy activation_policy() override { return policy; }
  bool set_activation_policy(appearance::ActivationPolicy p) override {
    ++sets;
    if (refuse) return false;
    if (!ignore) policy = p;
    return true;
  }
  bool is_active() override { return active; }

  appearance::ActivationPolicy policy = appearance::ActivationPolicy::Regular;
  int sets = 0;
  bool refuse = false;
  bool ignore = false;
  bool active = true;
};

TEST(Appearance, DockModeIsAppliedAndReadBack) {
  using appearance::ActivationPolicy;
  RecordingHost host;
  ASSERT_TRUE(appearance::set_menu_bar_only(true, host).ok());
  EXPECT_EQ(host.policy, ActivationPolicy::Accessory);
  EXPECT_EQ(appearance::dock_icon_visible(host).value(), false);
  // Already an accessory application: only read back, no setter call.
  ASSERT_TRUE(appearance::set_menu_bar_only(true, host).ok());
  // The first call made the one change; the repeated request added none.
  EXPECT_EQ(host.sets, 1);

  host.refuse = true;
  EXPECT_EQ(appearance::set_menu_bar_only(false, host).error(), "macOS rejected the requested activation policy.");
  host.refuse = false;
  // The setter now claims success while the policy stays Accessory, so only reading it back can
  // reveal the failure.
  host.ignore = true;
  EXPECT_EQ(appearance::set_menu_bar_only(false, host).error(),
            "macOS did not confirm the requested Dock visibility.");
  host.policy = ActivationPolicy::Prohibited;
  EXPECT_EQ(appearance::dock_icon_visible(host).error(), "The app has an unsupported activation policy.");
  EXPECT_EQ(appearance::set_menu_bar_only(false, host).error(), "The app has an unsupported activation policy.");
  // The focus query still answers under the policy the Dock functions reject.
  EXPECT_EQ(appearance::application_is_active(host).value(), true);
}

// The join comes before the checks, so the strings are complete when read, and a count of zero
// shows that the refusal came before any setter call.
TEST(Appearance, RefusedOffTheMainThreadWithoutTouchingTheHost) {
  RecordingHost host;
  std::string dock, set, focus;
  std::thread([&] {
    dock = appearance::dock_icon_visible(host).error();
    set = appearance::set_menu_bar_only(true, host).error();
    focus = appearance::application_is_active(host).error();
  }).join();
  EXPECT_EQ(dock, "Dock settings require the main thread.");
  EXPECT_EQ(set, "Dock settings require the main thread.");
  EXPECT_EQ(focus, "App focus requires the main thread.");
  EXPECT_EQ(host.sets, 0);
}

TEST(Appearance, DefaultHostRecordsThePolicyWithoutADisplay) {
  auto& host = appearance::default_host();
  ASSERT_TRUE(appearance::set_menu_bar_only(true, host).ok());
  EXPECT_FALSE(appearance::dock_icon_visible(host).value());
  // Switching back also leaves the shared host with its icon visible.
  ASSERT_TRUE(appearance::set_menu_bar_only(false, host).ok());
  EXPECT_TRUE(appearance::dock_icon_visible(host).value());
  EXPECT_FALSE(appearance::application_is_active(host).value());
}

}  // namespace
}  // namespace tarnwick::platform
