/*
 * Joins the compiled-in source directory with a relative path, left unnormalised.
 */
#include "diagnostics/probe_paths.h"

namespace tarnwick::diagnostics {

std::filesystem::path testruns_directory() {
  return std::filesystem::path(TARNWICK_NATIVE_SOURCE_DIR) / "../../../.testruns";
}

}  // namespace tarnwick::diagnostics
