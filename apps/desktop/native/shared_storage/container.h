// The application-group container: where the data directory lives. It is named by the release
// manifest compiled into the program; there is no other location.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnwick::shared_storage {

// The container's path for an application-group identifier; none when the system gives none.
using GroupPath = std::function<std::optional<std::string>(std::string_view group)>;

// The container of the group named by the built-in release manifest, or an English reason:
// "The shared storage configuration is invalid." (the manifest is not JSON), "The shared
// storage group is missing." (no "applicationGroup" string), "The authorized shared container
// is unavailable; no fallback vault was opened." (no container for the group).
Result<std::filesystem::path, std::string> container();
// The same for a given manifest text and container lookup.
Result<std::filesystem::path, std::string> container(std::string_view manifest, const GroupPath& group_path);

}  // namespace tarnwick::shared_storage
