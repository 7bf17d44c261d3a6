// The update check's judgement, over canned responses.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/json_form.h"
#include "shell/updates/update_check.h"
#include "webview/blocking_pool.h"
#include "webview/clock.h"

namespace tarnwick::updates {
namespace {

using contracts::AppInfo;
using contracts::DistributionChannel;

// Each field holds raw JSON text, quotes included, so a case can change a value's type as well as
// its content: build as "8" without inner quotes becomes a number. The extra text goes in just
// before the closing brace and must bring its own leading comma.
struct Feed {
  std::string schema = "1";
  std::string version = "\"0.4.0\"";
  std::string build = "\"8\"";
  std::string architecture = "\"arm64\"";
  std::string minimum = "\"12.0\"";
  std::string sha256 = "\"" + std::string(64, 'a') + "\"";
  std::string extra;

  std::string json() const {
    return R"({"schemaVersion":)" + schema + R"(,"version":)" + version + R"(,"buildNumber":)" + build +
           R"(,"architecture":)" + architecture + R"(,"minimumMacOS":)" + minimum + R"(,"sha256":)" + sha256 +
           extra + "}";
  }
};

// The default feed with one change.
template <typename Change>
std::string with(Change change) {
  Feed f;
  change(f);
  return f.json();
}

// The false is the flag for the region policy header, which the failure table sets to true for its
// region cases.
FeedResponse ok(const std::string& body, std::string type = "application/json") {
  return FeedResponse{200, false, std::move(type), body};
}

// Build 7 is one below the default feed's build 8 at the same version, so the two defaults
// together give "available" and each case needs to state only its difference.
AppInfo installed(std::string version = "0.4.0", std::optional<std::string> build = "7") {
  return AppInfo{"Tarnwick", std::move(version), std::move(build), DistributionChannel::Web, std::nullopt};
}

// The state with the feed's fields, or the failure text.
std::string judge(const FeedResponse& response, const AppInfo& app = installed(), const char* os = "14.5.0") {
  // The machine's architecture is fixed at arm64, so a case varies the architecture through the
  // feed alone.
  auto r = evaluate_release(response, app, os, "arm64");
  return r.ok() ? contracts::to_json(r.value()) : r.error();
}

// The defaults repeat those of Feed. A case that changes the feed's version, build or minimum must
// pass the same value here, because the result echoes the feed's fields whatever the state is.
std::string state(const char* name, const char* version = "0.4.0", const char* build = "8",
                  const char* minimum = "12.0") {
  return std::string(R"({"state":")") + name + R"(","latestVersion":")" + version + R"(","latestBuild":")" +
         build + R"(","minimumMacos":")" + minimum + R"("})";
}

TEST(EvaluateRelease, ComparesVersionBuildArchitectureAndSystem) {
  const struct {
    const char* name;
    std::string body;
    AppInfo app;
    std::string expected;
  } cases[] = {
      {"newer build", Feed{}.json(), installed(), state("available")},
      {"older build", with([](Feed& f) { f.build = "\"6\""; }), installed(), state("ahead", "0.4.0", "6")},
      {"same build", with([](Feed& f) { f.build = "\"7\""; }), installed(),
       state("up_to_date", "0.4.0", "7")},
      {"no installed build", Feed{}.json(), installed("0.4.0", std::nullopt), state("unsupported")},
      {"older version", with([](Feed& f) {
         // The version decides before the build: 0.3.9 is below the installed 0.4.0, so build 99
         // against 7 does not make it an update.
         f.version = "\"0.3.9\"";
         f.build = "\"99\"";
       }),
       installed(), state("ahead", "0.3.9", "99")},
      {"other architecture", with([](Feed& f) {
         f.version = "\"0.5.0\"";
         // An architecture that is known but differs gives a state, "incompatible". An unknown one
         // such as ppc is a failure, as the next test shows.
         f.architecture = "\"x86_64\"";
       }),
       installed(), state("incompatible", "0.5.0")},
      {"system too old", with([](Feed& f) {
         f.version = "\"0.5.0\"";
         f.minimum = "\"15.1\"";
       }),
       installed(), state("incompatible", "0.5.0", "8", "15.1")},
      {"system just new enough", with([](Feed& f) {
         f.version = "\"0.5.0\"";
         // The minimum is inclusive and may have two parts: 14.5 is met by the running 14.5.0.
         f.minimum = "\"14.5\"";
       }),
       installed(), state("available", "0.5.0", "8", "14.5")},
      {"installed pre-release", with([](Feed& f) { f.version = "\"0.5.0\""; }), installed("0.5.0-beta.1"),
       state("available", "0.5.0")},
      {"installed with build metadata", with([](Feed& f) { f.build = "\"7\""; }), installed("0.4.0+local"),
       state("ahead", "0.4.0", "7")},
  };
  // The last two cases fix how suffixes are ordered. Installed 0.5.0-beta.1 is below 0.5.0, so the
  // release is offered despite its pre-release neighbour. Installed 0.4.0+local counts as above
  // plain 0.4.0, so equal builds of 7 give "ahead" and not "up_to_date".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(ok(c.body), c.app), c.expected);
  }
  // The running system is read only when a newer release for this architecture needs it.
  EXPECT_EQ(judge(ok(with([](Feed& f) { f.version = "\"0.5.0\""; })), installed(), "14"),
            "Invalid macOS version in the update response.");
  // Builds are equal at 8, so the answer is settled before the malformed "14" is parsed. The call
  // above has a newer version, needs the system's version and fails on the same text.
  EXPECT_EQ(judge(ok(Feed{}.json()), installed("0.4.0", "8"), "14"), state("up_to_date"));
}

TEST(EvaluateRelease, EveryFailureHasItsText) {
  const std::string type_or_size = "The update response has an invalid type or size.";
  const std::string invalid = "The update response is invalid.";
  const std::string unsupported = "The update release metadata is unsupported.";
  std::string exactly_4096 = Feed{}.json();
  // Trailing spaces are legal JSON whitespace, so the padded body still parses and only its length
  // is tested: exactly the limit passes, one space more is refused.
  exactly_4096.resize(kMaxFeedBytes, ' ');
  // The texts separate the stages of the judgement. A status other than 200 is reported even with
  // no media type or body; a body of the wrong type or size is refused as such; wrong structure is
  // "invalid"; well-formed values that cannot be used are "unsupported". So schema 65536, which
  // does not fit 16 bits, is invalid, while schema 2 fits and is unsupported.
  const struct {
    const char* name;
    FeedResponse response;
    std::string expected;
  } cases[] = {
      {"region",
       {403, true, "", ""},
       R"({"state":"region_unavailable","latestVersion":null,"latestBuild":null,)"
       R"("minimumMacos":null})"},
      {"policy header on 404", {404, true, "", ""}, "The update service returned HTTP 404."},
      {"403 without the header", {403, false, "", ""}, "The update service returned HTTP 403."},
      {"redirect", {302, false, "", ""}, "The update service returned HTTP 302."},
      {"media type with parameters", ok(Feed{}.json(), "application/json; charset=utf-8"),
       state("available")},
      {"media type in capitals", ok(Feed{}.json(), "APPLICATION/JSON"), type_or_size},
      {"no media type", ok(Feed{}.json(), ""), type_or_size},
      {"media type after a space", ok(Feed{}.json(), " application/json"), type_or_size},
      {"other media type", ok(Feed{}.json(), "text/html"), type_or_size},
      {"4,096 bytes", ok(exactly_4096), state("available")},
      {"4,097 bytes", ok(exactly_4096 + " "), type_or_size},
      {"not JSON", ok("{"), invalid},
      {"two values", ok(Feed{}.json() + "{}"), invalid},
      {"an array", ok("[]"), invalid},
      {"seventh member", ok(with([](Feed& f) { f.extra = R"(,"notes":"")"; })), invalid},
      {"repeated member", ok(with([](Feed& f) { f.extra = R"(,"sha256":"")"; })), invalid},
      {"schema as text", ok(with([](Feed& f) { f.schema = "\"1\""; })), invalid},
      {"schema beyond 16 bits", ok(with([](Feed& f) { f.schema = "65536"; })), invalid},
      {"build as number", ok(with([](Feed& f) { f.build = "8"; })), invalid},
      {"feed version", ok(with([](Feed& f) { f.version = "\"0.5\""; })), "The update version is invalid."},
      {"feed build", ok(with([](Feed& f) { f.build = "\"08\""; })), "Invalid update build number."},
      {"minimum system", ok(with([](Feed& f) { f.minimum = "\"12\""; })),
       "Invalid macOS version in the update response."},
      {"schema 2", ok(with([](Feed& f) { f.schema = "2"; })), unsupported},
      {"feed pre-release", ok(with([](Feed& f) { f.version = "\"0.5.0-beta.1\""; })), unsupported},
      {"feed build metadata", ok(with([](Feed& f) { f.version = "\"0.5.0+1\""; })), unsupported},
      {"short digest", ok(with([](Feed& f) { f.sha256 = "\"" + std::string(63, 'a') + "\""; })), unsupported},
      {"digest not hex", ok(with([](Feed& f) { f.sha256 = "\"" + std::string(64, 'g') + "\""; })),
       unsupported},
      {"architecture", ok(with([](Feed& f) { f.architecture = "\"ppc\""; })), unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.response), c.expected);
  }
  // The feed is the valid default in these two calls, so the failure comes from the installed
  // side. A bad installed build shares its text with a bad feed build; a bad installed version has
  // a text of its own.
  EXPECT_EQ(judge(ok(Feed{}.json()), installed("0.4")), "The installed version is invalid.");
  EXPECT_EQ(judge(ok(Feed{}.json()), installed("0.4.0", "x")), "Invalid update build number.");
}

// A source that counts its fetches and answers (or fails) as told, optionally after a gate opens.
class ScriptedSource final : public FeedSource {
 public:
  Result<FeedResponse, std::string> fetch() override {
    // The lock is held for the whole call except while waiting at the gate, so a test must take
    // the same mutex to read fetches or change open while a check is running.
    std::unique_lock lock(mutex);
    ++fetches;
    // Announced after the count is raised and before the gate, so a test can wait for a fetch that
    // has begun but not finished.
    entered.notify_all();
    // The wait gives up the mutex while it sleeps, which lets the test open the gate. With open
    // true, as by default, it returns at once.
    gate.wait(lock, [&] { return open; });
    if (throws) throw std::runtime_error("lost");
    return answer;
  }
  std::mutex mutex;
  std::condition_variable gate, entered;
  bool open = true;
  bool throws = false;
  int fetches = 0;
  Result<FeedResponse, std::string> answer = ok(Feed{}.json());
};

TEST(CheckWithSource, TheStoreAndUnknownChannelsNeverAskTheNetwork) {
  ScriptedSource source;
  AppInfo app = installed();
  app.channel = DistributionChannel::Store;
  EXPECT_EQ(contracts::to_json(check_with_source(app, "14.5.0", "arm64", source).value()),
            R"({"state":"store_managed","latestVersion":null,"latestBuild":null,"minimumMacos":null})");
  app.channel = DistributionChannel::Unknown;
  EXPECT_EQ(check_with_source(app, "14.5.0", "arm64", source).value().state,
            contracts::UpdateState::Unsupported);
  // Neither of the two calls above reached the source: their states follow from the channel alone.
  EXPECT_EQ(source.fetches, 0);

  app.channel = DistributionChannel::Development;
  EXPECT_EQ(check_with_source(app, "14.5.0", "arm64", source).value().state,
            contracts::UpdateState::Available);
  source.answer = err(std::string("The update service could not be reached."));
  EXPECT_EQ(check_with_source(app, "14.5.0", "arm64", source).error(),
            "The update service could not be reached.");
  // One fetch for the successful Development check and one for the failed one; a failure is passed
  // on without a retry.
  EXPECT_EQ(source.fetches, 2);
}

// A source whose one fetch waits until released, and that says when the check that used it has
// let it go (its task has ended).
class HeldSource final : public FeedSource {
 public:
  explicit HeldSource(std::promise<void> gone) : gone_(std::move(gone)) {}
  // Runs when the last shared owner lets go, which is how the test learns that the check's task
  // has dropped its source.
  ~HeldSource() override { gone_.set_value(); }
  Result<FeedResponse, std::string> fetch() override {
    // A promise can be fulfilled only once, and its future taken only once, so this source serves
    // a single fetch; a second would throw here.
    entered.set_value();
    release.get_future().wait();
    return FeedResponse{200, false, "application/json", Feed{}.json()};
  }
  std::promise<void> entered;
  std::promise<void> release;

 private:
  std::promise<void> gone_;
};

// Runs a check and waits for its answer.
class Checks : public ::testing::Test {
 protected:
  using Answer = Result<contracts::UpdateResult, contracts::UserMessage>;
  // The callback keeps a reference to slot, so the optional must outlive the answer. Without a
  // source of its own, the check uses the fixture's shared one.
  void start(std::optional<Answer>& slot, std::shared_ptr<FeedSource> from = nullptr) {
    start_check(
        pool, installed(), [] { return std::string("14.5.0"); }, from ? std::move(from) : source,
        [this, &slot](Answer a) {
          // The answer may arrive on another thread than the test's, so the count and the slot are
          // written under the mutex that wait uses to read them.
          std::lock_guard lock(mutex);
          ++answers;
          slot.emplace(std::move(a));
          answered.notify_all();
        },
        clock);
  }
  void wait(std::optional<Answer>& slot) {
    std::unique_lock lock(mutex);
    // The predicate covers an answer that came before the wait began, as a refusal may; a bare
    // wait would then sleep on with nobody left to wake it.
    answered.wait(lock, [&] { return slot.has_value(); });
  }
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  webview::ManualClock clock;
  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  webview::BlockingPool pool;  // last: its threads end before what they use goes
};

TEST_F(Checks, ASecondCheckIsRefusedWhileOneRunsAndAcceptedAfterwards) {
  // The gate is closed before the check starts, otherwise the first fetch could finish before the
  // second check is tried.
  source->open = false;
  std::optional<Answer> first, second, third;
  start(first);
  {
    std::unique_lock lock(source->mutex);
    // Makes sure that the first check is inside its fetch, so the second one meets a check that is
    // really running.
    source->entered.wait(lock, [&] { return source->fetches == 1; });
  }
  start(second);
  wait(second);
  EXPECT_EQ(second->error(), contracts::UserMessage("updates.error", "An update check is already running."));
  // The refused check must not clear the flag, which belongs to the first one.
  EXPECT_TRUE(CHECKING);
  {
    // Changed under the mutex so that the worker cannot miss the wake-up between testing open and
    // going to sleep.
    std::lock_guard lock(source->mutex);
    source->open = true;
  }
  source->gate.notify_all();
  wait(first);
  EXPECT_EQ(first->value().state, contracts::UpdateState::Available);
  // Read straight after the answer with no further wait, so the flag has to be cleared before the
  // callback is called. That order also lets a caller start a new check as soon as it has its
  // answer.
  EXPECT_FALSE(CHECKING);

  source->answer = err(std::string("The update service could not be reached."));
  start(third);
  wait(third);
  EXPECT_EQ(third->error(),
            contracts::UserMessage("updates.error", "The update service could not be reached."));
  // The first and third checks fetched; the refused second never got that far.
  EXPECT_EQ(source->fetches, 2);
  EXPECT_FALSE(CHECKING);
}

TEST_F(Checks, ALostWorkerIsReportedAndReleasesTheFlag) {
  source->throws = true;
  std::optional<Answer> lost, next;
  start(lost);
  wait(lost);
  // The exception's own text, "lost", does not reach the user; a fixed message takes its place.
  EXPECT_EQ(lost->error(), contracts::UserMessage("updates.error", "The update check worker failed."));
  source->throws = false;
  start(next);
  wait(next);
  // A flag left set by the exception would make this check fail with the "already running"
  // message.
  EXPECT_TRUE(next->ok());
}

TEST_F(Checks, ACheckThatOutlivesTheWaitIsGivenUpAndHoldsNothingBack) {
  std::promise<void> first_gone;
  auto first_ended = first_gone.get_future();
  auto held = std::make_shared<HeldSource>(std::move(first_gone));
  // The future and the reference below are taken now because held is moved into the check. After
  // that the check's ownership keeps the object alive while its fetch waits for release.
  auto entered = held->entered.get_future();
  std::promise<void>& release_first = held->release;
  std::optional<Answer> first, second;
  start(first, std::move(held));
  entered.wait();
  // The clock is manual, so the whole waiting time passes at once. It is advanced only after the
  // fetch has begun, which leaves a blocked worker behind the given-up check.
  clock.advance(kCheckWait);
  wait(first);
  EXPECT_EQ(first->error(),
            contracts::UserMessage("updates.error", "The update service could not be reached."));

  // The given-up check still runs; a new one is accepted at once.
  source->open = false;
  start(second);
  {
    std::unique_lock lock(source->mutex);
    source->entered.wait(lock, [&] { return source->fetches == 1; });
  }
  // Giving up the first check freed the flag, or the second would have been refused; the flag seen
  // here is the second's.
  EXPECT_TRUE(CHECKING);
  // The late end of the first check answers nobody and leaves the running check's flag alone.
  release_first.set_value();
  // Waits for the first source to be destroyed, so the late result has already come back when the
  // flag is looked at again. Testing sooner could pass without the late end having happened.
  first_ended.wait();
  EXPECT_TRUE(CHECKING);
  {
    std::lock_guard lock(source->mutex);
    source->open = true;
  }
  source->gate.notify_all();
  wait(second);
  EXPECT_EQ(second->value().state, contracts::UpdateState::Available);
  EXPECT_FALSE(CHECKING);
  std::lock_guard lock(mutex);
  // One answer for giving up the first check and one for the second. A late answer from the first
  // would make it three.
  EXPECT_EQ(answers, 2);
}

}  // namespace
}  // namespace tarnwick::updates
