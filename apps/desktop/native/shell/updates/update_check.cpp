/*
 * Decides what an update check answers and runs it on the pool. start_check queues two jobs joined
 * by a one-slot channel: one fetches and judges through check_with_source and evaluate_release,
 * the other waits for the outcome and calls done. CHECKING admits one waiting command at a time.
 * Failures travel as English text until start_check wraps them in a message under "updates.error".
 */
#include "shell/updates/update_check.h"

#include <algorithm>

#include "localization/messages.h"
#include "platform/file_url/file_url.h"
#include "shell/updates/about.h"
#include "shell/updates/http_source.h"
#include "shell/updates/release_feed.h"
#include "shell/updates/version.h"
#include "webview/channel.h"

namespace tarnwick::updates {
namespace {

using contracts::UpdateResult;
using contracts::UpdateState;

// A state that carries no release fields.
UpdateResult bare(UpdateState state) {
  UpdateResult result;
  result.state = state;
  return result;
}

// Only the form is judged: 64 hexadecimal digits in either letter case.
bool is_sha256(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

Result<UpdateResult, std::string> evaluate_release(const FeedResponse& response,
                                                   const contracts::AppInfo& installed,
                                                   std::string_view running_os_version,
                                                   std::string_view running_architecture) {
  // Has to precede the general status test: with the policy header a 403 is a result, without it
  // the failure "The update service returned HTTP 403.".
  if (response.status == 403 && response.download_policy_matched) return bare(UpdateState::RegionUnavailable);
  if (response.status != 200)
    return err("The update service returned HTTP " + std::to_string(response.status) + ".");
  // Parameters are cut off, so "application/json; charset=utf-8" gives "application/json". The
  // comparison below is exact, letter case and spaces included.
  const std::string_view media_type =
      std::string_view(response.content_type)
          .substr(0, std::min(response.content_type.find(';'), response.content_type.size()));
  if (response.body.size() > kMaxFeedBytes || media_type != "application/json")
    return err(std::string("The update response has an invalid type or size."));

  const auto feed = parse_release_feed(response.body);
  if (!feed) return err(std::string("The update response is invalid."));
  const auto latest = parse_semantic_version(feed->version);
  if (!latest) return err(std::string("The update version is invalid."));
  const auto current = parse_semantic_version(installed.version);
  if (!current) return err(std::string("The installed version is invalid."));
  TARNWICK_ASSIGN_OR_RETURN(const auto latest_build, build_number(feed->build_number));
  TARNWICK_ASSIGN_OR_RETURN(const auto current_build, build_number(installed.build_number));
  TARNWICK_ASSIGN_OR_RETURN(const auto minimum_os, os_version(feed->minimum_macos));
  // Pre-release and build parts are refused in the feed's version only; the installed version may
  // carry them. These tests follow the parsing above, so a feed with an unreadable version is
  // reported for that, whatever its schema.
  if (!latest->pre_release.empty() || !latest->build.empty() || feed->schema_version != 1 ||
      !is_sha256(feed->sha256) || (feed->architecture != "x86_64" && feed->architecture != "arm64"))
    return err(std::string("The update release metadata is unsupported."));

  UpdateResult result;
  result.latest_version = feed->version;
  result.latest_build = feed->build_number;
  result.minimum_macos = feed->minimum_macos;
  // Builds only break a tie between equal versions. Version 1.4.0 build 52 is newer than an
  // installed 1.4.0 build 50, while 1.3.9 is older whatever its build. Equal versions with a build
  // missing on either side cannot be ranked and end as Unsupported.
  const bool both_builds = latest_build && current_build;
  const auto order = *latest <=> *current;
  if (order > 0 || (order == 0 && both_builds && *latest_build > *current_build)) {
    // Compatibility matters only for a newer release, so the running system's version is parsed
    // only here, and an unreadable one fails no other outcome.
    if (feed->architecture != running_architecture) {
      result.state = UpdateState::Incompatible;
    } else {
      TARNWICK_ASSIGN_OR_RETURN(const auto running_os, os_version(running_os_version));
      // The minimum itself is enough: a release for 14.0 is Available on 14.0 and Incompatible on
      // 13.6.
      result.state = minimum_os > running_os ? UpdateState::Incompatible : UpdateState::Available;
    }
  } else if (order < 0 || (order == 0 && both_builds && *latest_build < *current_build)) {
    result.state = UpdateState::Ahead;
  } else {
    result.state = both_builds ? UpdateState::UpToDate : UpdateState::Unsupported;
  }
  return result;
}

Result<UpdateResult, std::string> check_with_source(const contracts::AppInfo& installed,
                                                    std::string_view running_os_version,
                                                    std::string_view running_architecture,
                                                    FeedSource& source) {
  switch (installed.channel) {
    case contracts::DistributionChannel::Store:
      return bare(UpdateState::StoreManaged);
    case contracts::DistributionChannel::Unknown:
      return bare(UpdateState::Unsupported);
    case contracts::DistributionChannel::Development:
    case contracts::DistributionChannel::Web:
      break;
  }
  TARNWICK_ASSIGN_OR_RETURN(const FeedResponse response, source.fetch());
  return evaluate_release(response, installed, running_os_version, running_architecture);
}

void start_check(webview::BlockingPool& pool, contracts::AppInfo installed,
                 std::function<std::string()> running_os_version, std::shared_ptr<FeedSource> source,
                 CheckDone done, const webview::Clock& clock, webview::Clock::duration limit) {
  // Sets and tests the flag in one step, so of two simultaneous calls only one goes on.
  if (CHECKING.exchange(true)) {
    // The flag stays set for the check that runs.
    return done(err(localization::message("updates.error", "An update check is already running.")));
  }
  using Outcome = Result<UpdateResult, std::string>;
  auto [sender, receiver] = webview::OneSlot<Outcome>::make();
  // The command waits for the check and is the one that answers and clears the flag, so the
  // flag is cleared when the command gives up, and a check that ends after that answers
  // nobody and clears nothing (not the flag of a check started since).
  auto answer = std::make_shared<CheckDone>(std::move(done));
  // Taken before either job is queued, so time spent waiting for a pool thread counts against the
  // limit.
  const auto deadline = webview::deadline_after(clock, limit);
  auto waiter = std::make_shared<webview::OneSlot<Outcome>::Receiver>(std::move(receiver));
  // The waiter is queued before the check: if it cannot be, nothing is fetched. It occupies a pool
  // thread until the outcome or the deadline comes.
  const bool waiting = pool.spawn([answer, waiter, &clock, deadline] {
    auto outcome = waiter->recv_until(deadline, clock);
    // Cleared before the answer is given, so that done can itself start a new check.
    CHECKING = false;
    if (!outcome.ok()) {
      return (*answer)(
          err(localization::message("updates.error", outcome.error() == webview::RecvError::Timeout
                                                         ? "The update service could not be reached."
                                                         : "The update check worker failed.")));
    }
    // Two layers are opened here: the channel delivered an outcome, and that outcome is either a
    // result or the check's own failure text.
    if (outcome.value().ok()) return (*answer)(std::move(outcome).value().value());
    (*answer)(err(localization::message("updates.error", std::move(outcome).value().error())));
  });
  // The callback is shared with the job, so it is still at hand here to answer on the calling
  // thread; the flag must be cleared too, or later checks would be refused.
  if (!waiting) {
    CHECKING = false;
    return (*answer)(err(localization::message("updates.error", "The update check worker failed.")));
  }
  // A job that throws or cannot be queued drops its sender: the command then answers the
  // worker's failure at once.
  pool.spawn([sender = std::make_shared<webview::OneSlot<Outcome>::Sender>(std::move(sender)),
              installed = std::move(installed), running_os_version = std::move(running_os_version), source] {
    // The system version is read before the channel is looked at, so it is read for store builds
    // too.
    sender->send(check_with_source(installed, running_os_version(), kArchitecture, *source));
  });
}

// The source shares the Transfers kept in the application's state, so stopping that object also
// ends this request. The installed values are read on the calling thread, before anything is
// queued.
void check_updates(webview::Application& app, CheckDone done) {
  start_check(
      app.pool(), local_info(app), [] { return file_url::operating_system_version(); },
      std::make_shared<HttpSource>(app.state().get<Transfers>()), std::move(done));
}

}  // namespace tarnwick::updates
