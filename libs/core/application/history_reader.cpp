/*
 * Chooses how many search workers to start and forwards the private-key check to the session.
 */
#include "core/application/history_reader.h"

#include <sched.h>

#include <algorithm>

namespace tarnwick::core::reader {

SearchThreads SearchThreads::automatic() {
  constexpr std::size_t kMostWorkers = 7;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // On failure there are no workers, and the searching thread does everything itself.
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return {};
  const auto cores = static_cast<std::size_t>(CPU_COUNT(&cpus));
  // 4 cores give 3 workers, 16 give 7, and 1 gives none.
  return {std::min(cores > 0 ? cores - 1 : 0, kMostWorkers)};
}

namespace detail {

Result<void> ask_key(VaultSession& session, MonotonicTime now) { return session.check_private_key(now); }

}  // namespace detail
}  // namespace tarnwick::core::reader
