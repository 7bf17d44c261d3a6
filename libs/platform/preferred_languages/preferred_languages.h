#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// The user's languages in order, as BCP 47 tags ("zh_CN.UTF-8" -> "zh-CN"), from the
// process locale environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); C and POSIX dropped.
std::vector<std::string> preferred_languages();

// The same conversion over an explicit list of locale names, for tests.
std::vector<std::string> languages_from_locale_names(const std::vector<std::string>& names);

}  // namespace tarnwick::platform
