/*
 * Asks polkit over D-Bus to authorize one action and turns the answer into an
 * AuthenticationOutcome. Each `authenticate` opens a connection, names it as the subject, blocks
 * in the call and closes the connection before decoding the reply. No connection or no reply gives
 * `unavailable`; a reply leads to one of the other three outcomes.
 */
#include "platform/keychain/linux/polkit_authenticator.h"

#include <gio/gio.h>

#include <cstring>

namespace tarnwick::platform {

namespace {

// Flag bit of CheckAuthorization. Without it polkit answers at once instead of prompting the user.
constexpr guint32 kAllowUserInteraction = 1;

// The caller owns the returned connection. Null means failure; the error text is dropped because
// the caller treats every failure alike.
GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  if (address.empty()) {
    // A connection of our own: its unique name is the subject and dies with this call.
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (system) {
      // MESSAGE_BUS_CONNECTION makes GDBus register with the bus, which is what assigns the unique
      // name used as the subject.
      connection = g_dbus_connection_new_for_address_sync(
          system,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(system);
    }
  } else {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (error) g_error_free(error);
  return connection;
}

}  // namespace

AuthenticationOutcome PolkitAuthenticator::authenticate() {
  GDBusConnection* connection = connect(bus_address_);
  if (!connection) return AuthenticationOutcome::unavailable;

  // `g_variant_new` below consumes both builders and the call takes over the floating parameters,
  // so none of them is freed here.
  GVariantBuilder subject_details;
  g_variant_builder_init(&subject_details, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject_details, "{sv}", "name",
                        g_variant_new_string(g_dbus_connection_get_unique_name(connection)));
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));

  GError* error = nullptr;
  // The user may take as long as they like to answer; polkit ends the prompt itself.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
      "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization",
      g_variant_new("((sa{sv})sa{ss}us)", "system-bus-name", &subject_details, action_id_.c_str(), &details,
                    kAllowUserInteraction, ""),
      G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error);
  // Closed only once the call has returned, since the subject must exist while polkit checks it.
  // The reply holds its own data and outlives the connection.
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  if (!reply) {
    if (error) g_error_free(error);
    return AuthenticationOutcome::unavailable;
  }

  gboolean authorized = FALSE;
  gboolean challenge = FALSE;
  GVariant* result_details = nullptr;
  // `@a{ss}` yields the dictionary with a reference of its own, hence its separate unref.
  // `challenge` is unpacked to fit the reply's type and does not affect the outcome.
  g_variant_get(reply, "((bb@a{ss}))", &authorized, &challenge, &result_details);
  const gchar* dismissed = nullptr;
  // `&s` borrows the string from `result_details`, so the comparison must come before the unref.
  // When the key is absent the lookup is false and `strcmp` never sees the null pointer.
  const bool was_dismissed = g_variant_lookup(result_details, "polkit.dismissed", "&s", &dismissed) &&
                             std::strcmp(dismissed, "true") == 0;
  g_variant_unref(result_details);
  g_variant_unref(reply);

  if (authorized) return AuthenticationOutcome::allowed;
  return was_dismissed ? AuthenticationOutcome::cancelled : AuthenticationOutcome::denied;
}

}  // namespace tarnwick::platform
