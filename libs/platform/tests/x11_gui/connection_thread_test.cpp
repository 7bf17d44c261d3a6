// An X connection served by a thread of its own, against a private Xvfb: losing the connection
// ends that thread and answers its callers, and never ends the process.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>
#include <thread>

#include "platform/x11/connection_thread.h"
#include "platform/x11/error_trap.h"
#include "testing/xvfb_display.h"

namespace tarnwick::platform::x11 {
namespace {

using tarnwick::testing::eventually;

class ServedConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start";
    display = XOpenDisplay(xvfb.name().c_str());
    ASSERT_NE(display, nullptr);
    register_connection(display);
    connection.watch(display);
    // A resource of this connection, by which another client can have the server close it.
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSync(display, False);
    ASSERT_TRUE(connection.start([this] {
      connection.handle_pending([](XEvent&) {});
      return -1;
    }));
  }
  void TearDown() override {
    connection.stop();
    if (display) {
      XCloseDisplay(display);
      unregister_connection(display);
    }
  }

  // Another client has the server close this test's connection.
  void kill_connection() const {
    Display* other = XOpenDisplay(xvfb.name().c_str());
    ASSERT_NE(other, nullptr);
    XKillClient(other, window);
    XSync(other, False);
    XCloseDisplay(other);
  }

  tarnwick::testing::XvfbDisplay xvfb;
  Display* display = nullptr;
  Window window = 0;
  ConnectionThread connection;
};

TEST_F(ServedConnection, ALostConnectionEndsItsThreadAndAnswersTheFallback) {
  const auto caller = std::this_thread::get_id();
  EXPECT_NE(connection.run<std::thread::id>([] { return std::this_thread::get_id(); }, caller), caller);
  EXPECT_EQ(connection.run<int>([] { return 7; }, -1), 7);

  kill_connection();
  ASSERT_TRUE(eventually([&] { return connection.broken(); }));
  EXPECT_EQ(connection.run<int>([] { return 7; }, -1), -1);
}

TEST_F(ServedConnection, ATaskDuringWhichTheConnectionIsLostAnswersTheFallback) {
  const int answer = connection.run<int>(
      [this] {
        kill_connection();
        XSync(display, False);
        return 7;
      },
      -1);
  EXPECT_EQ(answer, -1);
  EXPECT_TRUE(connection.broken());
}

}  // namespace
}  // namespace tarnwick::platform::x11
