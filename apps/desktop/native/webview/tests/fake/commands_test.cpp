/*
 * Checks how a page's command travels from invoke() or post_message() to the handler and how its
 * one answer comes back. The handler runs during the call and may answer at once or move the
 * responder out for later; the reply reaches the page in a later pump(). The tests cover the
 * envelope formats, malformed messages, racing and dropped responders, and replies that outlast
 * the loop or the application. Where threads take part, they are joined or polled before results
 * are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "webview/fake/fake_application.h"

namespace tarnwick::webview {
namespace {

WindowConfig win(std::string label, bool visible = true) {
  WindowConfig c;
  c.label = std::move(label);
  c.visible = visible;
  return c;
}

using nlohmann::json;

Context two_windows() {
  Context c;
  c.windows = {win("main"), win("settings")};
  // Both labels are permitted, so the cases below can send commands from either window.
  c.permitted_windows = {"main", "settings"};
  return c;
}

class Commands : public ::testing::Test {
 protected:
  // The application is a member, so each test starts with its own, already built and with an empty
  // queue.
  void SetUp() override { ASSERT_TRUE(app.build(nullptr).ok()); }
  FakeApplication app{two_windows()};
};

TEST_F(Commands, AnswersCarryTheValueTheMessageOrTheTextWithTheDeliveringLabel) {
  app.set_command_handler([](CommandCall& call) {
    auto args = call.parse_args();
    // Returning false means the command was not taken, which the page sees as "Command ... not
    // found"; returning true promises an answer through the responder.
    if (!args.ok()) return false;
    if (call.name == "who") {
      // A page cannot choose its label: it comes from the window that delivered the call.
      call.responder.resolve(json{{"label", call.label}, {"args", json::parse(call.args.view())}}.dump());
    } else if (call.name == "refuse") {
      call.responder.reject(contracts::UserMessage("error.unknown",
                                                   "This window cannot access the requested vault operation."));
    } else if (call.name == "refuse_empty") {
      // A missing detail is still sent, as null, while reject_text() below replaces the whole
      // error object with a plain string.
      call.responder.reject_message("error.cancelled", std::nullopt);
    } else if (call.name == "plain") {
      call.responder.reject_text("Shortcut settings worker failed.");
    } else {
      return false;
    }
    return true;
  });
  struct Case {
    const char* label;
    const char* name;
    const char* args;
    const char* envelope;
  };
  // In the first case the page in "settings" claims the label "main" in its arguments; the answer
  // shows "settings" as the caller and leaves the claim untouched inside args. The last two cases
  // show that names match exactly, including case and a trailing space.
  const Case cases[] = {
      {"settings", "who", R"({"label":"main","x":[1,2.5,"é"]})",
       R"({"ok":true,"value":{"label":"settings","args":{"label":"main","x":[1,2.5,"é"]}}})"},
      {"main", "refuse", "{}",
       R"({"ok":false,"error":{"key":"error.unknown","detail":"This window cannot access the requested vault operation."}})"},
      {"main", "refuse_empty", "{}", R"({"ok":false,"error":{"key":"error.cancelled","detail":null}})"},
      {"main", "plain", "{}", R"({"ok":false,"error":"Shortcut settings worker failed."})"},
      {"main", "Who", "{}", R"({"ok":false,"error":"Command Who not found"})"},
      {"main", "who ", "{}", R"({"ok":false,"error":"Command who  not found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = app.invoke(c.label, c.name, c.args);
    EXPECT_FALSE(reply->arrived()) << "answers reach the page after the current event, never inside it";
    app.pump();
    EXPECT_EQ(reply->deliveries(), 1);
    // Both sides are parsed first, so the order of keys and the spacing do not matter here.
    EXPECT_EQ(json::parse(reply->envelope()), json::parse(c.envelope));
  }
}

TEST_F(Commands, MalformedMessagesAreRejectedBeforeAnyHandlerRuns) {
  int handled = 0;
  // The handler counts calls and would decline them, so a message that got through would show in
  // the count and in a different error text.
  app.set_command_handler([&](CommandCall&) {
    ++handled;
    return false;
  });
  // Besides broken JSON, the list covers a missing field, a wrong type, a repeated key, an extra
  // key and an array in place of the object. All of them get the same error text.
  const char* messages[] = {
      "",
      "not json",
      R"({"cmd":"x"})",
      R"({"args":"{}"})",
      R"({"cmd":1,"args":"{}"})",
      R"({"cmd":"x","args":{}})",       // arguments travel as text
      R"({"cmd":"x","args":"[1]"})",    // and must be an object
      R"({"cmd":"x","args":"{"})",
      R"({"cmd":"x","cmd":"y","args":"{}"})",
      R"({"cmd":"x","args":"{}","extra":true})",
      R"(["x","{}"])",
  };
  for (const char* m : messages) {
    SCOPED_TRACE(m);
    auto reply = app.post_message("main", m);
    app.pump();
    EXPECT_EQ(reply->envelope(), R"({"ok":false,"error":"The command message is malformed."})");
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(Commands, ExactlyOneAnswerWinsWhenManyThreadsRace) {
  std::shared_ptr<Responder> held;
  app.set_command_handler([&](CommandCall& call) {
    // The responder is moved out of the call so that it outlives the handler; returning true then
    // leaves the command open.
    held = std::make_shared<Responder>(std::move(call.responder));
    return true;
  });
  for (int round = 0; round < 20; ++round) {
    auto reply = app.invoke("main", "race");
    // This holds before any pump() because invoke() runs the handler itself.
    ASSERT_TRUE(held);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        bool won = false;
        // With eight threads, 0, 3 and 6 resolve, 1, 4 and 7 reject with a message, and 2 and 5
        // reject with text, so different kinds of answer compete as well as equal ones.
        switch (t % 3) {
          case 0: won = held->resolve(std::to_string(t)); break;
          case 1: won = held->reject_message("error.unknown", "x"); break;
          default: won = held->reject_text("late"); break;
        }
        if (won) winners.fetch_add(1);
      });
    }
    for (auto& th : threads) th.join();
    held.reset();  // dropping an answered responder sends nothing more
    app.pump();
    // The return values and the deliveries are counted separately: one caller must be told that it
    // won, and the page must receive one reply.
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(reply->deliveries(), 1);
  }
}

TEST_F(Commands, ACallDroppedWithoutAnAnswerIsStillAnsweredOnce) {
  app.set_command_handler([&](CommandCall& call) {
    // The job owns the last reference, so the responder is destroyed unanswered when the job goes
    // away, and that destruction sends the reply expected below.
    app.pool().spawn([r = std::make_shared<Responder>(std::move(call.responder))] {
      // The job ends without answering, as a lost job would.
    });
    return true;
  });
  auto reply = app.invoke("main", "lost");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The reply comes from a pool thread at an unknown moment, so the loop keeps pumping; the ten
  // second limit turns a lost reply into a failure instead of a hang.
  while (!reply->arrived() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
    app.pump();
  }
  EXPECT_EQ(reply->deliveries(), 1);
  EXPECT_EQ(reply->envelope(), R"({"ok":false,"error":"The command ended without an answer."})");
}

// A page's reply channel belongs to the main thread: an answer from another thread must not leave
// that thread holding the last reference, neither while the loop runs nor once it has ended.
TEST(CommandReplies, AreReleasedOnTheMainThreadWhicheverThreadAnswers) {
  auto app = std::make_unique<FakeApplication>(two_windows());
  ASSERT_TRUE(app->build(nullptr).ok());
  std::shared_ptr<Responder> held;
  app->set_command_handler([&](CommandCall& call) {
    held = std::make_shared<Responder>(std::move(call.responder));
    return true;
  });
  for (int round = 0; round < 200; ++round) {  // the main loop drains while the answer is sent
    auto reply = app->invoke("main", "race");
    std::thread answer([&] { held->resolve("1"); });
    while (!reply->arrived()) app->pump();
    // Joining first ensures that the other thread has finished with held before it is reset here.
    answer.join();
    held.reset();
    app->pump();
    ASSERT_TRUE(reply->released());
    ASSERT_FALSE(reply->released_off_main()) << "round " << round;
  }
  // Declared outside the handler so that the reply can still be examined after the application is
  // destroyed.
  std::shared_ptr<FakeReply> late;
  app->run([&](Application& a, RunEvent& e) {
    if (e.kind() != RunEventKind::Ready) return;
    // This invoke() stores a fresh responder in held, which stays unanswered while exit(0) ends
    // the loop.
    late = app->invoke("main", "late");
    a.exit(0);
  });
  std::thread([&] { held->resolve("2"); }).join();  // the loop has ended: nothing can deliver it
  held.reset();
  // Destroying the application on this thread must let go of the undelivered reply here, which the
  // last two expectations check.
  app.reset();
  EXPECT_FALSE(late->arrived());
  EXPECT_TRUE(late->released());
  EXPECT_FALSE(late->released_off_main());
}

// A responder held by a thread of the caller's own may outlive the application: answering it, or
// dropping it unanswered, then does nothing.
TEST(CommandReplies, AResponderThatOutlivesTheApplicationAnswersIntoNothing) {
  auto app = std::make_unique<FakeApplication>(two_windows());
  ASSERT_TRUE(app->build(nullptr).ok());
  std::vector<std::shared_ptr<Responder>> held;
  app->set_command_handler([&](CommandCall& call) {
    held.push_back(std::make_shared<Responder>(std::move(call.responder)));
    return true;
  });
  auto answered = app->invoke("main", "answered_late");
  auto dropped = app->invoke("main", "dropped_late");
  app.reset();
  // resolve() still returns true: it reports that this was the first answer, not that a page
  // received it.
  std::thread([&] { EXPECT_TRUE(held[0]->resolve("1")); }).join();
  // Drops the second responder unanswered, now that the application is gone.
  held.clear();
  EXPECT_FALSE(answered->arrived());
  EXPECT_FALSE(dropped->arrived());
  EXPECT_TRUE(answered->released() && dropped->released());
}

TEST_F(Commands, ARepliedValueThatIsNotJsonBecomesARejection) {
  app.set_command_handler([](CommandCall& call) {
    // The key lacks quotes, so this is not JSON; the page must get a readable error rather than
    // text it cannot parse.
    call.responder.resolve("{unquoted: 1}");
    return true;
  });
  auto reply = app.invoke("main", "bad");
  app.pump();
  EXPECT_EQ(reply->envelope(), R"({"ok":false,"error":"The command reply is not valid JSON."})");
}

TEST_F(Commands, ArgumentsArriveAsTheExactTextThePageSent) {
  std::string seen;
  app.set_command_handler([&](CommandCall& call) {
    seen = std::string(call.args.view());
    call.responder.resolve_null();
    return true;
  });
  // The escaped quotes make the comparison strict: parsing and writing the arguments again could
  // change escapes or spacing, and the plain string comparison below would notice.
  const std::string args = R"({"request":{"password":"correct horse \"battery\"","confirmation":"x"}})";
  app.invoke("main", "create_vault", args);
  app.pump();
  EXPECT_EQ(seen, args);
}

}  // namespace
}  // namespace tarnwick::webview
