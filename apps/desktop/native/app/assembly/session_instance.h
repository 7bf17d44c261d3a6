// One running application per user session, through the session bus.
//
// The first start owns the well-known name derived from the application identifier
// ("app.tarnwick.desktop") and serves one method, Reopen, on the object path made of the same
// identifier ("/app/tarnwick/desktop"). A later start finds the name owned, calls Reopen with
// its startup-notification id, and ends once the running instance has passed the reopen on: it
// never opens the display, the vault or the key store. It waits as long as the owner holds the
// name, however slowly that owner starts. The call is answered as taken only once the main
// context turns again after the reopen while the instance still serves, so that a quit decided in
// the same turn leaves it unanswered; a reopen that could not show the window is answered with
// that failure, which the later start reports. When the owner goes away without answering (it
// was quitting, or failed before its loop), the later start is told so, claims the name again
// and becomes the running instance.
//
// Without a session bus nothing is claimed and every start runs; the vault's instance lock then
// keeps a second process out of an open vault.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tarnwick::desktop {

class SessionInstance {
 public:
  enum class Role {
    Running,     // this process owns the name: it is the running instance
    Unclaimed,   // there is no session bus: nothing is unique
    HandedOver,  // the running instance took this start as a reopen
  };
  // What the running instance made of a reopen.
  struct Outcome {
    enum class Kind {
      Taken,     // shown: the later start ends, handed over
      Declined,  // quitting has begun: the later start runs once this instance is gone
      Failed,    // the window could not be shown: the later start fails with `failure`
    };
    Kind kind = Kind::Taken;
    std::string failure;
  };
  // Called on the thread that claimed the name, while its main context runs, with the later
  // start's startup-notification id (empty when it had none or sent an unusable one).
  using Reopen = std::function<Outcome(const std::string& startup_id)>;

  // The longest startup-notification id passed on; a longer one is dropped.
  static constexpr std::size_t kMaxStartupId = 512;

  // Claims the name for `identifier`, or hands this start over to its owner with the
  // startup id. Fails when the owner answers an error (or is not this application).
  static Result<std::unique_ptr<SessionInstance>, std::string> claim(std::string_view identifier,
                                                                     std::string_view startup_id);
  ~SessionInstance();
  SessionInstance(const SessionInstance&) = delete;
  SessionInstance& operator=(const SessionInstance&) = delete;

  Role role() const noexcept { return role_; }

  // From now on a later start reaches `reopen`; one that arrived before is passed on from the
  // main context's next idle turn. An empty function stops serving: calls are then held
  // unanswered until this instance goes, so that their starts run in its place.
  void serve(Reopen reopen);

  // How many later starts wait for their answer: held while nothing serves them, and taken
  // ones until the main context's next turn.
  std::size_t unanswered() const noexcept { return waiting_.size() + taken_.size(); }

  // The bus name and object path for an identifier.
  static std::string bus_name(std::string_view identifier);
  static std::string object_path(std::string_view identifier);
  static std::string interface_name(std::string_view identifier);

 private:
  explicit SessionInstance(Role role) : role_(role) {}
  void reopened(std::string startup_id, GDBusMethodInvocation* invocation);
  void deliver();
  void answer_taken();

  Role role_;
  std::string interface_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  Reopen reopen_;
  // Calls not yet passed on, each answered only once its reopen is; the latest startup id wins.
  std::vector<GDBusMethodInvocation*> waiting_;
  std::string pending_startup_id_;
  guint pending_source_ = 0;
  // Calls whose reopen was taken, answered at the main context's next turn unless serving
  // stops first.
  std::vector<GDBusMethodInvocation*> taken_;
  guint taken_source_ = 0;
};

}  // namespace tarnwick::desktop
