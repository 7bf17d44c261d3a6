// The release feed over HTTPS with libcurl: https only, the certificate checked, no redirect
// followed, 5 s to connect and 10 s for the whole request, a declared size over the limit
// refused before anything else, and at most kMaxFeedBytes + 1 bytes of body read.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "shell/updates/update_check.h"

namespace tarnwick::updates {

inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kRequestTimeout{10000};
inline constexpr std::string_view kUserAgent = "Tarnwick update check";

class HttpSource final : public FeedSource {
 public:
  // The maker's feed, checked against the system's certificate roots.
  HttpSource();
  // Another https address; `trusted_roots`: a PEM file whose certificates are the only roots
  // trusted (for a server of the test's own).
  HttpSource(std::string url, std::optional<std::string> trusted_roots);

  Result<FeedResponse, std::string> fetch() override;

 private:
  std::string url_;
  std::optional<std::string> trusted_roots_;
};

}  // namespace tarnwick::updates
