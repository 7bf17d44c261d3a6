/*
 * Tests container with a lookup passed in by the test, and once with the built-in manifest and the
 * platform's own lookup.
 */
#include "shared_storage/container.h"

#include <gtest/gtest.h>

namespace tarnwick::shared_storage {
namespace {

// The lookup records the group it was asked for, which shows that the manifest's string reaches it
// unchanged and that other members are ignored.
TEST(Container, TheManifestsGroupNamesTheContainer) {
  std::string asked;
  const auto path = container(R"({"other":1,"applicationGroup":"TEAM.app.tarnwick.desktop"})",
                              [&](std::string_view group) -> std::optional<std::string> {
                                asked = group;
                                return "/data/" + std::string(group);
                              });
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "/data/TEAM.app.tarnwick.desktop");
  EXPECT_EQ(asked, "TEAM.app.tarnwick.desktop");
}

TEST(Container, Failures) {
  const auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  const auto some = [](std::string_view) -> std::optional<std::string> { return "/data/group"; };
  const struct {
    std::string_view manifest;
    GroupPath lookup;
    std::string_view text;
  } rows[] = {
      {"{\"applicationGroup\":", some, "The shared storage configuration is invalid."},
      {"{}", some, "The shared storage group is missing."},
      {"{\"applicationGroup\":7}", some, "The shared storage group is missing."},
      {"{\"applicationGroup\":\"TEAM.app.tarnwick.desktop\"}", none,
       "The authorized shared container is unavailable; no fallback vault was opened."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.manifest);
    const auto path = container(row.manifest, row.lookup);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), row.text);
  }
}

// Needs a platform that gives a path for the built-in group. Only the end of the directory name is
// compared, so the part before it may differ.
TEST(Container, BuiltInManifestNamesTheApplicationsGroupInTheDataDirectory) {
  const auto path = container();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_TRUE(path->filename().string().ends_with(".app.tarnwick.desktop")) << *path;
}

}  // namespace
}  // namespace tarnwick::shared_storage
