/*
 * Parses version texts and puts the results in order. A text is taken apart from the back: build
 * metadata first, then the pre-release, and what is left must be exactly three numbers.
 * Identifiers stay strings and are compared as digit runs, so a numeric identifier of any length
 * is ordered without overflow. The operating-system and build-number readers reuse the same
 * helpers under narrower rules and turn a failure into one fixed text.
 */
#include "shell/updates/version.h"

#include <algorithm>
#include <charconv>

namespace tarnwick::updates {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Decimal digits without a leading zero (0 itself is fine) that fit 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // std::from_chars alone would read 007 as 7, so the form is checked before the value.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A value past 64 bits is refused, not wrapped: 18446744073709551616 sets ec to an out-of-range
  // error.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty pieces are kept: 1..2 gives three pieces with an empty middle one, and an empty text gives
// one empty piece. The callers rely on this to refuse stray dots. The views point into the
// caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(separator, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string> out;
  for (std::string_view part : split(s, '.')) {
    if (!is_identifier(part)) return std::nullopt;
    // With the flag set, 01 is refused while 0 and 0a pass; build metadata is read without it, so
    // 001 stands there.
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0')
      return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

// Moves the identifiers after the first `separator` of `text` into `out` and cuts them off;
// false when they are not valid identifiers.
bool take_suffix(std::string_view& text, char separator, bool numeric_without_leading_zero,
                 std::vector<std::string>& out) {
  const std::size_t at = text.find(separator);
  // A missing suffix is no error and leaves `out` empty. A separator with nothing after it is one,
  // because the single empty piece is not an identifier.
  if (at == std::string_view::npos) return true;
  auto parts = identifiers(text.substr(at + 1), numeric_without_leading_zero);
  if (!parts) return false;
  out = std::move(*parts);
  text = text.substr(0, at);
  return true;
}

// Identifier order: numbers by value (then by length, for build metadata that may have
// leading zeros), below alphanumerics, which compare in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a), b_number = is_digits(b);
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a_number) {
    // Leading zeros go first. For 000 the search finds nothing, and std::min turns that into the
    // full length, so the rest is empty instead of substr throwing.
    const std::string_view as = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view bs = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer run is the larger number (9 is below 10), and runs of equal
    // length order correctly as text.
    if (auto c = as.size() <=> bs.size(); c != 0) return c;
    if (auto c = as <=> bs; c != 0) return c;
    // 07 and 7 have the same value but are different strings, so they must not compare as equal
    // here while operator== calls them different.
    return a.size() <=> b.size();
  }
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is the start of the other, the shorter ranks lower: alpha is below alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  // The empty list ranks the other way round from the pre-release: 1.0.0-rc is below 1.0.0, which
  // is below 1.0.0+5.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

// For 1.2.3-rc.1+a-b the plus is cut first, giving build a-b, then the hyphen, giving pre-release
// rc and 1, which leaves 1.2.3. Looking for the hyphen first would split 1.2.3+a-b inside its
// metadata.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata follows the first "+", and the pre-release the first "-" before it.
  if (!take_suffix(text, '+', false, version.build) || !take_suffix(text, '-', true, version.pre_release))
    return std::nullopt;
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

Result<SemanticVersion, std::string> os_version(std::string_view text) {
  const std::string invalid = "Invalid macOS version in the update response.";
  const auto pieces = split(text, '.');
  std::string full(text);
  // 14.5 becomes 14.5.0, since the parser insists on three numbers; 14 alone is refused.
  if (pieces.size() == 2) {
    full += ".0";
  } else if (pieces.size() != 3) {
    return err(invalid);
  }
  auto version = parse_semantic_version(full);
  // 14.5.1-rc also has three pieces and parses, so the suffixes have to be ruled out here.
  if (!version || !version->pre_release.empty() || !version->build.empty()) return err(invalid);
  return std::move(*version);
}

Result<std::optional<std::uint64_t>, std::string> build_number(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::uint64_t>();
  const auto value = number(*text);
  // number() accepts a lone 0, so zero needs its own refusal.
  if (!value || *value == 0) return err(std::string("Invalid update build number."));
  return std::optional<std::uint64_t>(*value);
}

}  // namespace tarnwick::updates
