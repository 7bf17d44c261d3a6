/*
 * Reads and changes whether the app shows as a regular or an accessory one, using GTK windows and
 * their taskbar hints. The free functions that take an ApplicationHost return an error string when
 * called off the main thread, and default_host() supplies the GTK host. A change of policy is read
 * back through the host before it is reported as done.
 */
#include "platform/appearance/appearance.h"

#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace tarnwick::platform::appearance {
namespace {

constexpr const char* kDockThread = "Dock settings require the main thread.";

class GtkHost final : public ApplicationHost {
 public:
  ActivationPolicy activation_policy() override { return policy_.load(); }

  bool set_activation_policy(ActivationPolicy policy) override {
    if (policy != ActivationPolicy::Regular && policy != ActivationPolicy::Accessory) return false;
    policy_.store(policy);
    // Without a display there are no windows to update, so the policy is just remembered and the
    // call still succeeds.
    if (gdk_display_get_default() != nullptr) {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next) {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->data), policy == ActivationPolicy::Accessory);
      }
      // The caller owns the list but not the windows in it, so only the list is freed.
      g_list_free(windows);
    }
    return true;
  }

  bool is_active() override {
    if (gdk_display_get_default() == nullptr) return false;
    bool active = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr && !active; w = w->next) {
      active = gtk_window_is_active(GTK_WINDOW(w->data)) != FALSE;
    }
    g_list_free(windows);
    return active;
  }

 private:
  std::atomic<ActivationPolicy> policy_{ActivationPolicy::Regular};
};

}  // namespace

ApplicationHost& default_host() {
  static GtkHost host;
  return host;
}

// On Linux a thread's id equals the process id only for the initial thread.
bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

Result<bool, std::string> dock_icon_visible(ApplicationHost& host) {
  if (!on_main_thread()) return err(std::string(kDockThread));
  switch (host.activation_policy()) {
    case ActivationPolicy::Regular:
      return true;
    case ActivationPolicy::Accessory:
      return false;
    default:
      return err(std::string("The app has an unsupported activation policy."));
  }
}

Result<void, std::string> set_menu_bar_only(bool menu_bar_only, ApplicationHost& host) {
  if (!on_main_thread()) return err(std::string(kDockThread));
  const auto wanted = menu_bar_only ? ActivationPolicy::Accessory : ActivationPolicy::Regular;
  // A host that already has the wanted policy is not set again, but the check below still runs.
  if (host.activation_policy() != wanted && !host.set_activation_policy(wanted)) {
    return err(std::string("macOS rejected the requested activation policy."));
  }
  auto visible = dock_icon_visible(host);
  if (!visible.ok()) return err(std::move(visible).error());
  // The two flags must differ: with menu_bar_only true, a visible value of true means the icon is
  // still there.
  if (*visible == menu_bar_only) return err(std::string("macOS did not confirm the requested Dock visibility."));
  return {};
}

Result<bool, std::string> application_is_active(ApplicationHost& host) {
  if (!on_main_thread()) return err(std::string("App focus requires the main thread."));
  return host.is_active();
}

}  // namespace tarnwick::platform::appearance
