#include "app/assembly/session_instance.h"

#include <algorithm>
#include <utility>

namespace tarnwick::desktop {
namespace {

// org.freedesktop.DBus.RequestName: fail rather than queue behind the owner.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr guint32 kExists = 3;
// A start that meets an owner which then goes away claims again; this bounds the turns.
constexpr int kClaimAttempts = 3;

// A startup-notification id is printable ASCII without spaces; anything else is not passed on.
std::string usable_startup_id(std::string_view id) {
  if (id.size() > SessionInstance::kMaxStartupId) return {};
  const bool printable = std::all_of(id.begin(), id.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  return printable ? std::string(id) : std::string();
}

std::string message_of(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The remote error names that mean the owner was gone by the time the call reached it.
bool owner_gone(const GError* error) {
  if (error == nullptr || !g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  const std::string_view n = name != nullptr ? name : "";
  const bool gone = n == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                    n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                    n == "org.freedesktop.DBus.Error.NoReply";
  g_free(name);
  return gone;
}

}  // namespace

std::string SessionInstance::bus_name(std::string_view identifier) { return std::string(identifier); }

std::string SessionInstance::object_path(std::string_view identifier) {
  std::string path = "/";
  for (const char c : identifier) path.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  return path;
}

std::string SessionInstance::interface_name(std::string_view identifier) {
  return std::string(identifier) + ".Instance";
}

Result<std::unique_ptr<SessionInstance>, std::string> SessionInstance::claim(std::string_view identifier,
                                                                             std::string_view startup_id) {
  const std::string name = bus_name(identifier);
  const std::string path = object_path(identifier);
  const std::string interface = interface_name(identifier);
  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str()) ||
      !g_variant_is_object_path(path.c_str()) || !g_dbus_is_interface_name(interface.c_str())) {
    return err("The application identifier is not a valid session bus name.");
  }

  // A connection of its own: the name goes with it, and losing the bus does not end the process
  // as the shared connection would.
  std::unique_ptr<SessionInstance> self(new SessionInstance(Role::Unclaimed));
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return self;
  self->connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (self->connection_ == nullptr) return self;

  // Served before the name is asked for, so a later start that sees the name finds the method.
  const std::string xml = "<node><interface name='" + interface +
                          "'><method name='Reopen'><arg type='s' name='startup_id' direction='in'/>"
                          "</method></interface></node>";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer data) {
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&s)", &id);
        static_cast<SessionInstance*>(data)->reopened(usable_startup_id(id != nullptr ? id : ""), invocation);
      },
      nullptr,
      nullptr,
      {}};
  GError* error = nullptr;
  self->registration_ = g_dbus_connection_register_object(
      self->connection_, path.c_str(), node->interfaces[0], &vtable, self.get(), nullptr, &error);
  g_dbus_node_info_unref(node);
  if (self->registration_ == 0)
    return err("The application could not serve its session bus object: " + message_of(error));

  const std::string sent_id = usable_startup_id(startup_id);
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    GVariant* reply = g_dbus_connection_call_sync(
        self->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // A bus that refuses the name leaves the start as it is without a bus.
    if (reply == nullptr) {
      g_clear_error(&error);
      return self;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
      self->role_ = Role::Running;
      return self;
    }
    if (answer != kExists) return self;

    reply = g_dbus_connection_call_sync(self->connection_, name.c_str(), path.c_str(), interface.c_str(),
                                        "Reopen", g_variant_new("(s)", sent_id.c_str()), G_VARIANT_TYPE("()"),
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      self->role_ = Role::HandedOver;
      return self;
    }
    if (!owner_gone(error)) return err("The running instance did not take the start: " + message_of(error));
    g_clear_error(&error);
  }
  return err(std::string("The running instance could not be reached."));
}

SessionInstance::~SessionInstance() {
  if (pending_source_ != 0) g_source_remove(pending_source_);
  // Dropped unanswered: once the connection closes, the bus tells each caller that the owner left
  // without replying, and that start claims the name and runs.
  for (GDBusMethodInvocation* call : waiting_) g_object_unref(call);
  if (connection_ == nullptr) return;
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  // Closing the connection gives the name up; a start waiting on it is told the owner left.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void SessionInstance::serve(Reopen reopen) {
  reopen_ = std::move(reopen);
  if (!reopen_) {
    // Calls that wait stay unanswered: a stopped instance cannot show a window.
    if (pending_source_ != 0) g_source_remove(pending_source_);
    pending_source_ = 0;
    return;
  }
  if (waiting_.empty() || pending_source_ != 0) return;
  pending_source_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<SessionInstance*>(data);
        self->pending_source_ = 0;
        if (!self->waiting_.empty() && self->reopen_) self->deliver();
        return G_SOURCE_REMOVE;
      },
      this);
}

void SessionInstance::reopened(std::string startup_id, GDBusMethodInvocation* invocation) {
  waiting_.push_back(invocation);
  pending_startup_id_ = std::move(startup_id);
  if (reopen_) deliver();
}

void SessionInstance::deliver() {
  const std::vector<GDBusMethodInvocation*> answered = std::exchange(waiting_, {});
  reopen_(std::exchange(pending_startup_id_, {}));
  for (GDBusMethodInvocation* call : answered) g_dbus_method_invocation_return_value(call, nullptr);
}

}  // namespace tarnwick::desktop
