// The update check through libcurl against a loopback HTTPS server of the test's own, whose
// self-signed certificate the client is told to trust.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "adapters/tests/support/temp_dir.h"
#include "contracts/json_form.h"
#include "shell/tests/updates/loopback_listener.h"
#include "shell/tests/updates/tls_server.h"
#include "shell/tests/updates/tunnel_proxy.h"
#include "shell/updates/http_source.h"

namespace tarnwick::updates {
namespace {

using adapters_testing::TempDir;

// Only the build varies. Against the installed 0.4.0 build 7 used by check, builds 8, 7 and 6 give
// "available", "up_to_date" and "ahead".
std::string feed(const char* build) {
  return std::string(R"({"schemaVersion":1,"version":"0.4.0","buildNumber":")") + build +
         R"(","architecture":"arm64","minimumMacOS":"12.0","sha256":")" + std::string(64, 'f') + R"("})";
}

// The headers argument must be empty or end in a line break, since the next header follows
// directly. Connection: close lets a response leave out its length: the body then ends where the
// connection does.
std::string http(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

std::string json_200(const std::string& body) {
  return http("200 OK",
              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
              body);
}

// Each test gets its own certificate, server and directory. A check goes through the real
// HttpSource and the full judgement, so the expected texts cover transfer and evaluation together.
class LoopbackFeed : public ::testing::Test {
 protected:
  // The signal setting and the environment belong to the whole process, so they are changed once
  // before the suite's first test. By default SIGPIPE would end the test program when a client
  // closes early.
  static void SetUpTestSuite() {
    // The server writes to clients that stop reading; outside proxies must not see loopback.
    std::signal(SIGPIPE, SIG_IGN);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }
  // Writes the server's own certificate as the trust file; the checks that pass trusted can verify
  // the server only because of this.
  void SetUp() override { certificate.write_pem(trusted); }

  // The host can be changed while the port stays, which reaches the same server under a name that
  // its certificate does not cover.
  std::string url(const char* host = "127.0.0.1") const {
    return "https://" + std::string(host) + ":" + std::to_string(server.port()) + "/tarnwick/latest.json";
  }
  // The outcome of a whole check of 0.4.0 build 7: the result's JSON or the failure text.
  std::string check(HttpSource source) {
    const contracts::AppInfo installed{"Tarnwick", "0.4.0", "7", contracts::DistributionChannel::Web,
                                       std::nullopt};
    auto r = check_with_source(installed, "14.5.0", "arm64", source);
    return r.ok() ? contracts::to_json(r.value()) : r.error();
  }
  std::string check() { return check(HttpSource(url(), trusted.string())); }

  // Members are built in this order: trusted needs dir, and server needs certificate. They are
  // destroyed in reverse, so the server goes before the certificate it was given.
  TempDir dir;
  std::filesystem::path trusted = dir / "trusted.pem";
  testing::Certificate certificate;
  testing::TlsServer server{certificate};
};

std::string state(const char* name, const char* build) {
  return std::string(R"({"state":")") + name + R"(","latestVersion":"0.4.0","latestBuild":")" + build +
         R"(","minimumMacos":"12.0"})";
}

TEST_F(LoopbackFeed, AsksForTheFeedAsTheServiceExpects) {
  server.respond(json_200(feed("8")));
  EXPECT_EQ(check(), state("available", "8"));
  const std::string request = server.last_request();
  // Searching backwards from position 0 can match only at the start, so this tests the request
  // line as a prefix.
  EXPECT_EQ(request.rfind("GET /tarnwick/latest.json HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: Tarnwick update check\r\n"), std::string::npos) << request;
}

TEST_F(LoopbackFeed, JudgesWhatTheServerAnswered) {
  std::string exactly_4096 = feed("7");
  // Spaces after the object keep it valid JSON, so this body sits exactly on the limit and is
  // still judged by its build, 7.
  exactly_4096.resize(kMaxFeedBytes, ' ');
  const std::string policy = "X-Tarnwick-Download-Policy: exclude-fr-v1\r\n";
  // An oversized body has two texts. If Content-Length declares it, the transfer is refused from
  // the header, before status or media type count: the 403 with 5000 declared is not reported as a
  // region. If the size is undeclared, the excess shows only while reading and gives the
  // type-or-size text. The chunk size 1388 is hexadecimal for 5000, so one chunk already passes
  // 4,096.
  const struct {
    const char* name;
    std::string response;
    std::string expected;
  } cases[] = {
      {"an update", json_200(feed("8")), state("available", "8")},
      {"up to date", json_200(feed("7")), state("up_to_date", "7")},
      {"ahead", json_200(feed("6")), state("ahead", "6")},
      {"4,096 bytes", json_200(exactly_4096), state("up_to_date", "7")},
      {"charset parameter", http("200 OK", "Content-Type: application/json; charset=utf-8\r\n", feed("8")),
       state("available", "8")},
      {"wrong media type", http("200 OK", "Content-Type: text/html\r\n", feed("8")),
       "The update response has an invalid type or size."},
      {"oversized body, undeclared",
       http("200 OK", "Content-Type: application/json\r\n", std::string(20000, ' ')),
       "The update response has an invalid type or size."},
      {"oversized body, chunked",
       http("200 OK", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
            "1388\r\n" + std::string(5000, ' ') + "\r\n0\r\n\r\n"),
       "The update response has an invalid type or size."},
      {"declared size over the limit", http("200 OK", "Content-Length: 4097\r\n", std::string(4097, ' ')),
       "The update response exceeds its size limit."},
      {"declared size over the limit, before the status",
       http("403 Forbidden", policy + "Content-Length: 5000\r\n", ""),
       "The update response exceeds its size limit."},
      {"region", http("403 Forbidden", policy + "Content-Length: 0\r\n", ""),
       R"({"state":"region_unavailable","latestVersion":null,"latestBuild":null,"minimumMacos":null})"},
      {"policy of another value", http("403 Forbidden", "X-Tarnwick-Download-Policy: exclude-fr-v2\r\n", ""),
       "The update service returned HTTP 403."},
      {"redirect not followed", http("302 Found", "Location: https://127.0.0.1:1/elsewhere\r\n", ""),
       "The update service returned HTTP 302."},
      {"body cut short",
       http("200 OK", "Content-Type: application/json\r\nContent-Length: 100\r\n", "{\"sch"),
       "The update response could not be read."},
      {"not HTTP", "SSH-2.0-nothing\r\n\r\n", "The update service could not be reached."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The canned response is replaced before each check, and check builds a new HttpSource each
    // time, so no case reuses the source of the one before.
    server.respond(c.response);
    EXPECT_EQ(check(), c.expected);
  }
}

TEST_F(LoopbackFeed, RefusesAServerItCannotVerify) {
  server.respond(json_200(feed("8")));
  // Another certificate as the only trusted root.
  testing::Certificate stranger;
  // Keeps the stranger in a file of its own, so the right trust file stays intact for the last
  // check of this test.
  stranger.write_pem(dir / "stranger.pem");
  EXPECT_EQ(check(HttpSource(url(), (dir / "stranger.pem").string())),
            "The update service could not be reached.");
  // The trusted certificate, but for another name.
  EXPECT_EQ(check(HttpSource(url("localhost"), trusted.string())),
            "The update service could not be reached.");
  // The system's roots do not know the test's certificate.
  EXPECT_EQ(check(HttpSource(url(), std::nullopt)), "The update service could not be reached.");
  // The same server and response succeed with the right trust file and address, so the three
  // failures above come from verification and not from a dead server.
  EXPECT_EQ(check(), state("available", "8"));
}

TEST_F(LoopbackFeed, RefusesAnythingButHttpsAndReportsAnAbsentService) {
  server.respond(json_200(feed("8")));
  // Uses the live server's port, so the refusal is due to the scheme and not to an absent
  // listener.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/tarnwick/latest.json";
  EXPECT_EQ(check(HttpSource(plain, trusted.string())), "Could not initialize the update connection.");
  // The server saw no request: the address is turned down before anything is asked of it.
  EXPECT_EQ(server.last_request(), "");

  // A port nobody listens on any more.
  const std::string closed = [&] {
    // The server lives only inside this lambda. Its port is read while it is up, and it is
    // destroyed on return, which leaves an address that was valid a moment ago.
    testing::TlsServer gone{certificate};
    return "https://127.0.0.1:" + std::to_string(gone.port()) + "/tarnwick/latest.json";
  }();
  EXPECT_EQ(check(HttpSource(closed, trusted.string())), "The update service could not be reached.");
}

// Behind an HTTPS proxy, as libcurl finds it in the environment: only the service's own answer
// is judged, never the proxy's answer to CONNECT.
TEST_F(LoopbackFeed, ThroughAProxyOnlyTheServiceAnswers) {
  server.respond(json_200(feed("8")));
  using Mode = testing::TunnelProxy::Mode;
  const struct {
    const char* name;
    Mode mode;
    std::string expected;
  } cases[] = {
      {"a working tunnel", Mode::Relay, state("available", "8")},
      {"a tunnel opened, then closed", Mode::OpenThenClose, "The update service could not be reached."},
      {"a refusal with a large body", Mode::RefuseWithLargeBody, "The update service could not be reached."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new proxy in front of the same server, so the request line read below
    // belongs to this case alone.
    testing::TunnelProxy proxy(c.mode, server.port());
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    // A mismatch here does not end the test, so the variable is still removed afterwards and
    // cannot leak into later checks.
    EXPECT_EQ(check(), c.expected);
    ::unsetenv("https_proxy");
    // Proves that the check really went through the proxy; a direct connection would also give
    // "available" in the relay case.
    EXPECT_EQ(proxy.last_request_line(), "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
  }
}

// A quit stops the check's transfer wherever it waits (here, for a server that took the
// connection and says nothing), rather than after the request's 10 s; a transfer that would start
// after the stop does not start.
TEST(Transfers, AStopEndsAWaitingTransferAtOnceAndRefusesLaterOnes) {
  // Set and read by both the test's thread and the listener's handler, hence atomic. They are
  // declared before the listener and so outlive it.
  std::atomic<bool> connected{false}, greeted{false}, released{false};
  testing::LoopbackListener silent([&](int fd) {
    connected = true;
    // Bounds the handler at 30 s, so it ends even if the test never sets released.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!released && std::chrono::steady_clock::now() < limit) {
      // The client's first handshake bytes: it has set itself up and now waits for the server.
      pollfd p{fd, POLLIN, 0};
      // Only looks for waiting bytes and does not read them or reply, so the client stays in its
      // handshake.
      if (!greeted && ::poll(&p, 1, 20) > 0) greeted = true;
      // Once greeted is set the poll is skipped, and without this pause the loop would spin.
      if (greeted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/tarnwick/latest.json";
  auto transfers = std::make_shared<Transfers>();
  // Needs a thread of its own: with a deferred launch the fetch would not start until get, and the
  // wait for greeted would run out.
  auto fetched = std::async(std::launch::async, [&] { return HttpSource(url, std::nullopt, transfers).fetch(); });
  const auto waiting = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!greeted && std::chrono::steady_clock::now() < waiting)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(greeted) << "the transfer reached the server and waits for it";

  const auto stopped = std::chrono::steady_clock::now();
  transfers->stop();
  // Within the handshake's 5 s that the request would otherwise wait, even where libcurl's own
  // step in progress (setting up TLS) takes a second under a sanitizer.
  const bool ended = fetched.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - stopped;
  // Set before the assertion, which leaves the test at once on failure; the handler would
  // otherwise hold on until its own limit.
  released = true;
  ASSERT_TRUE(ended) << "the transfer waited on after the stop";
  std::cerr << "the transfer ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the stop\n";
  const auto outcome = fetched.get();
  ASSERT_FALSE(outcome.ok());
  // A stopped transfer gives the same text as an unreachable service, so only stopped() tells the
  // two apart.
  EXPECT_EQ(outcome.error(), "The update service could not be reached.");
  EXPECT_TRUE(transfers->stopped());

  // Cleared so that only a connection made by the next fetch can set it again.
  connected = false;
  // Shares the stopped Transfers object, and a stop is not used up by the transfer it ended: this
  // new source is refused as well.
  const auto later = HttpSource(url, std::nullopt, transfers).fetch();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "The update service could not be reached.");
  silent.stop();
  EXPECT_FALSE(connected) << "a transfer after the stop connected";
}

}  // namespace
}  // namespace tarnwick::updates
