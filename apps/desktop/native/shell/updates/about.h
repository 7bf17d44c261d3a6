// What is installed (name, version, build, distribution channel, copyright) and the ways out
// of the application: the product page, the changelog, the download page and the store
// applications.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/shell_records.h"
#include "contracts/user_message.h"
#include "platform/file_url/file_url.h"
#include "webview/application.h"

namespace tarnwick::updates {

// How this build is distributed.
inline constexpr contracts::DistributionChannel kDistributionChannel = contracts::DistributionChannel::Web;

// The values the application is configured with.
struct Configured {
  std::string name;
  std::string version;
  std::optional<std::string> build_number;
  std::optional<std::string> copyright;
  contracts::DistributionChannel channel = kDistributionChannel;
};

// A value of the installed bundle, by key; nothing when the bundle lacks it.
using BundleValue = std::function<std::optional<std::string>(std::string_view key)>;

// The configured values, each replaced by the bundle's where it has one. Never fails.
contracts::AppInfo local_info(const Configured& configured,
                              const BundleValue& bundle = file_url::installed_bundle_value);
// The running application's: its product name and version, no configured build or notice.
contracts::AppInfo local_info(const webview::Application& app);

// The commands app_info, open_app_website, open_app_changelog, open_update_source and
// open_update_download; every window may use them.
contracts::AppInfo app_info(const webview::Application& app);
Result<void, contracts::UserMessage> open_app_website(
    file_url::Launcher& launcher = file_url::desktop_launcher());
Result<void, contracts::UserMessage> open_app_changelog(
    file_url::Launcher& launcher = file_url::desktop_launcher());
Result<void, contracts::UserMessage> open_update_source(contracts::AppleUpdateSource source);
Result<void, contracts::UserMessage> open_update_download(
    const contracts::AppInfo& installed, file_url::Launcher& launcher = file_url::desktop_launcher());
Result<void, contracts::UserMessage> open_update_download(const webview::Application& app);

}  // namespace tarnwick::updates
