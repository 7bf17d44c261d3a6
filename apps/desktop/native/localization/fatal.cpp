/*
 * Writes the message and a newline to standard error, flushes the stream and aborts the process.
 */
#include "localization/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tarnwick::localization {

void stop_process(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarnwick::localization
