// Where the native checks keep what they leave on disk: the project's test directory
// ".testruns", fixed when the program is built (the native source directory joined with
// "../../../.testruns"), so a check never writes outside the project it was built from.
#pragma once

#include <filesystem>

namespace tarnwick::diagnostics {

std::filesystem::path testruns_directory();

}  // namespace tarnwick::diagnostics
