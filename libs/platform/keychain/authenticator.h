// The system's user authentication, asked before a protected key is read.
#pragma once

namespace tarnwick::platform {

enum class AuthenticationOutcome {
  allowed,
  denied,       // the user failed or refused authentication
  cancelled,    // the user dismissed the prompt
  unavailable,  // no authentication service could be reached
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Shows one prompt and waits for the user. Every call is a new authentication: an
  // earlier success is never reused or retained.
  virtual AuthenticationOutcome authenticate() = 0;
};

}  // namespace tarnwick::platform
