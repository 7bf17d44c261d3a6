#include "platform/preferred_languages/preferred_languages.h"

#include <glib.h>

#include <algorithm>

namespace tarnwick::platform {
namespace {

// "de_AT.UTF-8@euro" -> "de-AT"; empty for C/POSIX and malformed names.
std::string to_tag(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  for (char c : tag) {
    if (!g_ascii_isalnum(c) && c != '-') return {};
  }
  return tag;
}

}  // namespace

std::vector<std::string> languages_from_locale_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string tag = to_tag(name);
    if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end()) continue;
    // GLib also lists each language's shorter variants ("en_US" then "en"); a variant
    // whose longer form is already listed adds nothing the user chose.
    const bool shorter_of_listed = std::any_of(out.begin(), out.end(), [&](const std::string& seen) {
      return seen.size() > tag.size() && seen.compare(0, tag.size(), tag) == 0 && seen[tag.size()] == '-';
    });
    if (!shorter_of_listed) out.push_back(std::move(tag));
  }
  return out;
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n != nullptr && *n != nullptr; ++n) names.emplace_back(*n);
  return languages_from_locale_names(names);
}

}  // namespace tarnwick::platform
