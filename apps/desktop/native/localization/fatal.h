#pragma once

#include <string_view>

namespace tarnwick::localization {

// Ends the process with `message` on standard error: the built-in language data is part of
// the program, so damage to it is a build fault that no user action can mend.
[[noreturn]] void stop_process(std::string_view message) noexcept;

}  // namespace tarnwick::localization
