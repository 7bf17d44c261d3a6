// The release feed over HTTPS with libcurl: https only, the certificate checked, no redirect
// followed, 5 s to connect and 10 s for the whole request, a declared size over the limit
// refused before anything else, and at most kMaxFeedBytes + 1 bytes of body read.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shell/updates/update_check.h"

namespace tarnwick::updates {

inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kRequestTimeout{10000};
inline constexpr std::string_view kUserAgent = "Tarnwick update check";

// The application's transfers, ended together when it quits: a quit must not wait for a feed
// that is slow to answer. Registered in the application's state; safe from any thread.
class Transfers {
 public:
  // Ends every running transfer at once, and every later one before it starts.
  void stop();
  bool stopped() const;

 private:
  friend class HttpSource;
  // A transfer's multi handle (a CURLM*), woken by stop() while registered; false once stopped.
  bool enter(void* multi);
  void leave(void* multi);

  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::set<void*> running_;
};

class HttpSource final : public FeedSource {
 public:
  // The maker's feed, checked against the system's certificate roots; `transfers` ends it early.
  explicit HttpSource(std::shared_ptr<Transfers> transfers = nullptr);
  // Another https address; `trusted_roots`: a PEM file whose certificates are the only roots
  // trusted (for a server of the test's own).
  HttpSource(std::string url, std::optional<std::string> trusted_roots,
             std::shared_ptr<Transfers> transfers = nullptr);

  // A transfer ended by Transfers::stop() answers "The update service could not be reached.".
  Result<FeedResponse, std::string> fetch() override;

 private:
  std::string url_;
  std::optional<std::string> trusted_roots_;
  std::shared_ptr<Transfers> transfers_;
};

}  // namespace tarnwick::updates
