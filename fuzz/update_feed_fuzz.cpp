// Reads arbitrary bytes as the body of the update feed: the judgement answers a result or one of
// its own failure texts, never anything else, and a body that reads as a feed reads the same
// once its members are written back.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json/writer.h"
#include "shell/updates/release_feed.h"
#include "shell/updates/update_check.h"
#include "shell/updates/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  using namespace tarnwick::updates;
  const std::string body(reinterpret_cast<const char*>(data), size);

  // The installed app, system version and architecture are fixed, so across inputs only the body
  // varies.
  const contracts::AppInfo installed{"Tarnwick", "0.4.0", "7", contracts::DistributionChannel::Web,
                                     std::nullopt};
  // Status 200 and a JSON content type are held constant as well, so the fuzzer spends its effort
  // on the body and not on the response around it.
  auto judged =
      evaluate_release(FeedResponse{200, false, "application/json", body}, installed, "14.5.0", "arm64");
  // Every failure text evaluate_release can return for these arguments has to be listed here word
  // for word; rewording one there without updating this list aborts the run.
  static constexpr std::array<std::string_view, 7> kTexts = {
      "The update response has an invalid type or size.",
      "The update response is invalid.",
      "The update version is invalid.",
      "Invalid update build number.",
      "Invalid macOS version in the update response.",
      "The update release metadata is unsupported.",
      "The installed version is invalid.",
  };
  if (!judged.ok() && std::find(kTexts.begin(), kTexts.end(), judged.error()) == kTexts.end()) std::abort();

  // Runs whatever the judgement was, since a body can read as a feed and still be refused. Writing
  // through json::Writer re-escapes the strings, so quotes or control characters in a member are
  // covered by the comparison too.
  if (const auto feed = parse_release_feed(body)) {
    json::Writer w;
    w.begin_object();
    w.key("schemaVersion").uint(feed->schema_version);
    w.key("version").string(feed->version);
    w.key("buildNumber").string(feed->build_number);
    w.key("architecture").string(feed->architecture);
    w.key("minimumMacOS").string(feed->minimum_macos);
    w.key("sha256").string(feed->sha256);
    w.end_object();
    const auto again = parse_release_feed(w.str());
    if (!again || again->version != feed->version || again->build_number != feed->build_number ||
        again->architecture != feed->architecture || again->minimum_macos != feed->minimum_macos ||
        again->sha256 != feed->sha256 || again->schema_version != feed->schema_version)
      std::abort();
  }
  // Takes the whole body as a version, separately from the feed; one that parses must compare
  // equal to itself.
  if (const auto version = parse_semantic_version(body)) {
    if ((*version <=> *version) != 0) std::abort();
  }
  return 0;
}
