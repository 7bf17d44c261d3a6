// The on-demand update check: fetch the release feed, judge it strictly against the installed
// build and answer an UpdateResult. Nothing is downloaded or installed, and nothing is kept
// between checks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/shell_records.h"
#include "contracts/user_message.h"
#include "webview/application.h"
#include "webview/clock.h"

namespace tarnwick::updates {

// The largest feed body; one more byte is read to tell a longer one.
inline constexpr std::size_t kMaxFeedBytes = 4096;
// The architecture of this build, as the feed names it.
inline constexpr std::string_view kArchitecture = "arm64";

// True while a command waits for its check; a second check is refused, not queued.
inline std::atomic<bool> CHECKING{false};

// What the feed's server answered.
struct FeedResponse {
  std::uint16_t status = 0;
  // "X-Tarnwick-Download-Policy" was present with the value "exclude-fr-v1" exactly.
  bool download_policy_matched = false;
  // Empty when absent or not visible ASCII.
  std::string content_type;
  // At most kMaxFeedBytes + 1 bytes, and only for status 200.
  std::string body;
};

// Where the feed comes from.
class FeedSource {
 public:
  virtual ~FeedSource() = default;
  // The response, or the English failure text of building the client, reaching the service,
  // a declared size over the limit or reading the body.
  virtual Result<FeedResponse, std::string> fetch() = 0;
};

// The judgement of a fetched feed against the installed build and the running system.
Result<contracts::UpdateResult, std::string> evaluate_release(const FeedResponse& response,
                                                              const contracts::AppInfo& installed,
                                                              std::string_view running_os_version,
                                                              std::string_view running_architecture);

// The whole check: the store and unknown channels are answered without asking the source.
Result<contracts::UpdateResult, std::string> check_with_source(const contracts::AppInfo& installed,
                                                               std::string_view running_os_version,
                                                               std::string_view running_architecture,
                                                               FeedSource& source);

using CheckDone = std::function<void(Result<contracts::UpdateResult, contracts::UserMessage>)>;

// How long the command waits for its check: longer than the request's own 10 s bound, so that
// only a check that hangs past it is given up.
inline constexpr std::chrono::seconds kCheckWait{12};

// Starts a check of `installed` on the pool unless one is running; `done` gets the result, or
// the failure under "updates.error", on a pool thread (on this thread when refused). The
// running system's version is read on the pool. A check that has not answered within `limit`
// on `clock` is given up: the command answers "The update service could not be reached.",
// a new check may start at once, and the late check's answer goes nowhere. `clock` must
// outlive the check.
void start_check(webview::BlockingPool& pool, contracts::AppInfo installed,
                 std::function<std::string()> running_os_version, std::shared_ptr<FeedSource> source,
                 CheckDone done, const webview::Clock& clock = webview::steady_clock(),
                 webview::Clock::duration limit = kCheckWait);

// The command check_updates: the application's own build against the maker's feed.
void check_updates(webview::Application& app, CheckDone done);

}  // namespace tarnwick::updates
