/*
 * Describes the installed application and opens the places outside it where a user can read about
 * it or get an update. Bundle values are laid over configured ones to form an AppInfo, and each
 * opener asks file_url to launch its target, turning a false answer into a UserMessage. The
 * download path needs the AppInfo first, because the channel in it decides whether the web page
 * may be offered.
 */
#include "shell/updates/about.h"

#include "localization/messages.h"
#include "shell/website.h"

namespace tarnwick::updates {

contracts::AppInfo local_info(const Configured& configured, const BundleValue& bundle) {
  contracts::AppInfo info;
  info.name = configured.name;
  // The bundle wins: configured "1.2.0" with a bundle value of "1.3.0" gives "1.3.0".
  info.version = bundle("CFBundleShortVersionString").value_or(configured.version);
  info.build_number = bundle("CFBundleVersion");
  // Stays empty when neither side has a build number.
  if (!info.build_number) info.build_number = configured.build_number;
  info.channel = configured.channel;
  info.copyright = bundle("NSHumanReadableCopyright");
  if (!info.copyright) info.copyright = configured.copyright;
  return info;
}

contracts::AppInfo local_info(const webview::Application& app) {
  Configured configured;
  configured.name = app.context().product_name;
  configured.version = app.context().version;
  return local_info(configured);
}

contracts::AppInfo app_info(const webview::Application& app) { return local_info(app); }

Result<void, contracts::UserMessage> open_app_website(file_url::Launcher& launcher) {
  if (file_url::open_https_url(website::kProductPage, launcher)) return {};
  return err(localization::message("error.unknown", "The app website could not be opened."));
}

Result<void, contracts::UserMessage> open_app_changelog(file_url::Launcher& launcher) {
  if (file_url::open_https_url(website::kChangelog, launcher)) return {};
  return err(localization::message("updates.error", "The changelog could not be opened."));
}

Result<void, contracts::UserMessage> open_update_source(contracts::AppleUpdateSource source) {
  // Any source other than AppStore selects TestFlight.
  const std::string_view bundle_id =
      source == contracts::AppleUpdateSource::AppStore ? "com.apple.AppStore" : "com.apple.TestFlight";
  if (file_url::open_apple_update_application(bundle_id)) return {};
  return err(localization::message("updates.error", "The selected Apple update application is unavailable."));
}

Result<void, contracts::UserMessage> open_update_download(const contracts::AppInfo& installed,
                                                          file_url::Launcher& launcher) {
  // Refused before the launcher is touched; Web and Development builds go on to the product page.
  if (installed.channel == contracts::DistributionChannel::Store ||
      installed.channel == contracts::DistributionChannel::Unknown)
    return err(
        localization::message("updates.error", "Web updates are unavailable for this distribution channel."));
  if (file_url::open_https_url(website::kProductPage, launcher)) return {};
  return err(localization::message("updates.error", "The download page could not be opened."));
}

Result<void, contracts::UserMessage> open_update_download(const webview::Application& app) {
  return open_update_download(local_info(app));
}

}  // namespace tarnwick::updates
