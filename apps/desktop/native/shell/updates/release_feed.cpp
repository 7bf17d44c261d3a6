/*
 * Turns the feed text into a ReleaseFeed, or into nothing at the first departure from the expected
 * shape. The strings are copied as they stand, for evaluate_release to judge.
 */
#include "shell/updates/release_feed.h"

#include <array>
#include <limits>

#include "common/json/reader.h"

namespace tarnwick::updates {

std::optional<ReleaseFeed> parse_release_feed(std::string_view text) {
  auto parsed = json::parse(text, json::Limits{text.size(), 2});
  if (!parsed.ok() || !parsed.value().is(json::Kind::Object)) return std::nullopt;
  const json::Value& object = parsed.value();
  // Together with the six lookups by name below, this count leaves no room for a foreign member.
  if (object.members.size() != 6) return std::nullopt;  // keys are unique after parse

  const json::Value* schema = object.find("schemaVersion");
  // Checked before narrowing: 65537 would otherwise become 1, the version evaluate_release
  // accepts.
  if (schema == nullptr || !schema->is(json::Kind::Integer) || !schema->u64 ||
      *schema->u64 > std::numeric_limits<std::uint16_t>::max())
    return std::nullopt;
  ReleaseFeed feed;
  feed.schema_version = static_cast<std::uint16_t>(*schema->u64);
  const std::array<std::pair<std::string_view, std::string*>, 5> texts = {{
      {"version", &feed.version},
      {"buildNumber", &feed.build_number},
      {"architecture", &feed.architecture},
      {"minimumMacOS", &feed.minimum_macos},
      {"sha256", &feed.sha256},
  }};
  // Fills feed in place; a failure partway discards it whole.
  for (const auto& [name, field] : texts) {
    const json::Value* value = object.find(name);
    if (value == nullptr || !value->is(json::Kind::String)) return std::nullopt;
    *field = value->text;
  }
  return feed;
}

}  // namespace tarnwick::updates
