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

// The error a running instance answers when it took a start but could not show its window.
std::string not_shown_error(std::string_view interface) { return std::string(interface) + ".WindowNotShown"; }

bool remote_error_is(const GError* error, const std::string& wanted) {
  if (error == nullptr || !g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  const bool same = name != nullptr && wanted == name;
  g_free(name);
  return same;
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
  self->interface_ = interface;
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

    // No time limit: an owner that starts slowly answers once it serves, and one that goes away
    // is reported by the bus at once. A limit would fail a start that the owner still takes.
    reply = g_dbus_connection_call_sync(self->connection_, name.c_str(), path.c_str(), interface.c_str(),
                                        "Reopen", g_variant_new("(s)", sent_id.c_str()), G_VARIANT_TYPE("()"),
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      self->role_ = Role::HandedOver;
      return self;
    }
    if (remote_error_is(error, not_shown_error(interface))) {
      g_dbus_error_strip_remote_error(error);
      return err("The running instance could not show its window: " + message_of(error));
    }
    if (!owner_gone(error)) return err("The running instance did not take the start: " + message_of(error));
    g_clear_error(&error);
  }
  return err(std::string("The running instance could not be reached."));
}

SessionInstance::~SessionInstance() {
  if (pending_source_ != 0) g_source_remove(pending_source_);
  if (taken_source_ != 0) g_source_remove(taken_source_);
  // Dropped unanswered: once the connection closes, the bus tells each caller that the owner left
  // without replying, and that start claims the name and runs.
  for (GDBusMethodInvocation* call : waiting_) g_object_unref(call);
  for (GDBusMethodInvocation* call : taken_) g_object_unref(call);
  if (connection_ == nullptr) return;
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  // Closing the connection gives the name up; a start waiting on it is told the owner left.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void SessionInstance::serve(Reopen reopen) {
  reopen_ = std::move(reopen);
  if (!reopen_) {
    // Calls that wait stay unanswered: a stopped instance cannot show a window. So do those taken
    // in the turn that ended the loop: the window they showed goes with the instance.
    if (pending_source_ != 0) g_source_remove(pending_source_);
    pending_source_ = 0;
    if (taken_source_ != 0) g_source_remove(taken_source_);
    taken_source_ = 0;
    waiting_.insert(waiting_.end(), taken_.begin(), taken_.end());
    taken_.clear();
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
  std::vector<GDBusMethodInvocation*> calls = std::exchange(waiting_, {});
  // A copy: the handler may stop serving while it runs.
  const Reopen reopen = reopen_;
  Outcome outcome = reopen(std::exchange(pending_startup_id_, {}));
  if (!reopen_ && outcome.kind == Outcome::Kind::Taken) outcome.kind = Outcome::Kind::Declined;
  switch (outcome.kind) {
    case Outcome::Kind::Declined:
      // Held until this instance goes; the bus then tells each caller to run by itself.
      waiting_.insert(waiting_.begin(), calls.begin(), calls.end());
      return;
    case Outcome::Kind::Failed: {
      const std::string error = not_shown_error(interface_);
      for (GDBusMethodInvocation* call : calls)
        g_dbus_method_invocation_return_dbus_error(call, error.c_str(), outcome.failure.c_str());
      return;
    }
    case Outcome::Kind::Taken:
      break;
  }
  // Answered at the next turn: a quit decided later in this one stops serving first.
  taken_.insert(taken_.end(), calls.begin(), calls.end());
  if (taken_source_ != 0) return;
  taken_source_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<SessionInstance*>(data);
        self->taken_source_ = 0;
        self->answer_taken();
        return G_SOURCE_REMOVE;
      },
      this);
}

void SessionInstance::answer_taken() {
  for (GDBusMethodInvocation* call : std::exchange(taken_, {})) g_dbus_method_invocation_return_value(call, nullptr);
}

}  // namespace tarnwick::desktop
