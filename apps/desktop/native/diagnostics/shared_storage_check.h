// The shared storage check: without opening the vault, the application-group container
// that holds all of the application's data is available to this build and can be written,
// flushed, read back and cleaned up. One new synthetic file of 16 random bytes in
// "Tarnwick/Diagnostics" inside the container; the folder stays, the file goes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "diagnostics/check_result.h"

namespace tarnwick::shared_storage {

// The container as the application resolves it at start, or that resolution's failure text.
using ContainerResolver = std::function<Result<std::filesystem::path, std::string>()>;

// Two result lines naming the container, or one failure text: the container's failure, the
// operating system's text of a failed file step, or the check's own sentence.
diagnostics::CheckResult verify_access(const ContainerResolver& container, RandomSource& random = system_random(),
                                       vault_files::Syscalls& files = vault_files::system_syscalls());

}  // namespace tarnwick::shared_storage
