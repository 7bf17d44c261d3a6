// The polkit authenticator against a stand-in authority on a private bus: what it asks and
// how it reads the answers.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/keychain/linux/polkit_authenticator.h"
#include "testing/private_bus.h"

namespace tarnwick::platform {
namespace {

// GDBus checks incoming arguments against this description before it calls the handler, so on_call
// can unpack them with a fixed format string.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.PolicyKit1.Authority'>"
    "<method name='CheckAuthorization'>"
    "<arg type='(sa{sv})' name='subject' direction='in'/>"
    "<arg type='s' name='action_id' direction='in'/>"
    "<arg type='a{ss}' name='details' direction='in'/>"
    "<arg type='u' name='flags' direction='in'/>"
    "<arg type='s' name='cancellation_id' direction='in'/>"
    "<arg type='(bba{ss})' name='result' direction='out'/>"
    "</method></interface></node>";

// Serves CheckAuthorization on its own thread with a scripted answer, recording the request.
class FakeAuthority {
 public:
  // The answers become these replies (authorized, challenge, details): authorized is (true, false,
  // empty), refused (false, false, empty), dismissed (false, false, polkit.dismissed=true) and
  // no_agent (false, true, empty). The last one, error, sends a D-Bus error instead of a result.
  enum class Answer { authorized, refused, dismissed, no_agent, error };

  explicit FakeAuthority(const testing::PrivateBus& bus) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus dispatches an object's calls in the context that was the thread default at
    // registration. Pushing context_ around the setup therefore sends them to the loop thread
    // started below, not to the test's thread.
    g_main_context_push_thread_default(context_);
    // A connection of its own, not the process-wide shared one, so it gets its own unique name and
    // can be closed in the destructor.
    connection_ = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeAuthority::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/PolicyKit1/Authority",
                                      info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // The name is requested only after the object is registered, so a client that sees the name
    // owned finds the object behind it.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.PolicyKit1", 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~FakeAuthority() {
    // The loop is stopped and its thread joined before the connection and context are released, so
    // no call can be running in on_call while they go away.
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Sets the answer for the calls that follow, until it is changed; the mutex is needed because
  // on_call reads it on the loop thread.
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = a;
  }
  struct Request {
    std::string subject_kind, subject_name, action;
    guint32 flags = 0;
    int count = 0;
  };
  Request request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeAuthority*>(data);
    const gchar *kind = nullptr, *action = nullptr, *cancel = nullptr;
    GVariant *subject_details = nullptr, *details = nullptr;
    guint32 flags = 0;
    // The & formats borrow strings from parameters, while the @ formats return new references that
    // are released below.
    g_variant_get(parameters, "((&s@a{sv})&s@a{ss}u&s)", &kind, &subject_details, &action, &details, &flags,
                  &cancel);
    // The lookup leaves name untouched when the subject has no such entry, so it starts as an
    // empty string and not as null.
    const gchar* name = "";
    g_variant_lookup(subject_details, "name", "&s", &name);
    Answer answer;
    {
      std::lock_guard lock(self->mutex_);
      // Copies the borrowed strings into std::string members, which has to happen before
      // subject_details is released. Storing the request before replying also means that a client
      // that has its answer finds the request recorded.
      self->request_ = {kind, name, action, flags, self->request_.count + 1};
      answer = self->answer_;
    }
    g_variant_unref(subject_details);
    g_variant_unref(details);
    if (answer == Answer::error) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.PolicyKit1.Error.Failed",
                                                 "Action is not registered");
      return;
    }
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a{ss}"));
    if (answer == Answer::dismissed) g_variant_builder_add(&out, "{ss}", "polkit.dismissed", "true");
    // g_variant_new consumes the builder, so it needs no clearing. The outer parentheses are the
    // tuple of return values, the inner ones the single result structure.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("((bba{ss}))", answer == Answer::authorized, answer == Answer::no_agent, &out));
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_;
  std::thread thread_;
  std::mutex mutex_;
  Answer answer_ = Answer::authorized;
  Request request_;
};

TEST(PolkitAuthenticator, AsksForOurActionWithInteractionAndReadsEachAnswer) {
  testing::PrivateBus bus;
  FakeAuthority authority(bus);
  // Without this wait the first case could run before the authority owns its name and would read
  // as unavailable.
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.PolicyKit1"));
  PolkitAuthenticator authenticator(bus.address());

  const struct {
    FakeAuthority::Answer answer;
    AuthenticationOutcome outcome;
  } cases[] = {
      {FakeAuthority::Answer::authorized, AuthenticationOutcome::allowed},
      {FakeAuthority::Answer::refused, AuthenticationOutcome::denied},
      {FakeAuthority::Answer::dismissed, AuthenticationOutcome::cancelled},
      // Still a challenge after interaction was allowed: no authentication agent could ask.
      {FakeAuthority::Answer::no_agent, AuthenticationOutcome::unavailable},
      {FakeAuthority::Answer::error, AuthenticationOutcome::unavailable},
  };
  int asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    authority.answer(c.answer);
    EXPECT_EQ(authenticator.authenticate(), c.outcome);
    const auto request = authority.request();
    EXPECT_EQ(request.count, ++asked);  // every call asks again
    EXPECT_EQ(request.action, kDeviceAuthenticationAction);
    EXPECT_EQ(request.flags, 1u);  // user interaction allowed
    EXPECT_EQ(request.subject_kind, "system-bus-name");
    // Unique bus names begin with a colon, so the subject must be the caller's own connection and
    // not a well-known name.
    EXPECT_EQ(request.subject_name.rfind(':', 0), 0u) << request.subject_name;
  }
}

TEST(PolkitAuthenticator, NoAuthorityIsUnavailableNeverAllowed) {
  testing::PrivateBus bus;
  // Two separate points of failure: here the bus answers but nobody owns the authority's name,
  // while below the connection itself cannot be made. Neither may count as consent.
  EXPECT_EQ(PolkitAuthenticator(bus.address()).authenticate(), AuthenticationOutcome::unavailable);
  EXPECT_EQ(PolkitAuthenticator("unix:path=/nonexistent/bus").authenticate(),
            AuthenticationOutcome::unavailable);
}

}  // namespace
}  // namespace tarnwick::platform
