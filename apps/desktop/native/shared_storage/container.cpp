/*
 * Finds the shared container in two steps: it reads the group's name from the manifest, then asks
 * the given lookup for that group's path.
 */
#include "shared_storage/container.h"

#include "common/json/reader.h"
#include "platform/file_url/file_url.h"
#include "shared_storage/release_manifest.h"

namespace tarnwick::shared_storage {

Result<std::filesystem::path, std::string> container(std::string_view manifest, const GroupPath& group_path) {
  const auto document = json::parse(manifest);
  if (!document.ok()) return err(std::string("The shared storage configuration is invalid."));
  const json::Value* group = document->find("applicationGroup");
  // A member of another type is reported just like an absent one.
  if (group == nullptr || !group->is(json::Kind::String)) return err(std::string("The shared storage group is missing."));
  const auto path = group_path(group->text);
  if (!path) return err(std::string("The authorized shared container is unavailable; no fallback vault was opened."));
  return std::filesystem::path(*path);
}

Result<std::filesystem::path, std::string> container() {
  // Binds the compiled-in manifest and the platform's lookup to the testable overload above.
  return container(kReleaseManifest, [](std::string_view group) { return file_url::application_group_path(group); });
}

}  // namespace tarnwick::shared_storage
