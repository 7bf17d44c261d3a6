#include "core/sensitivity/patterns.h"

#include <array>

namespace tarnwick::core::sensitivity {
namespace {

// Unicode's word characters. The Latin-1 ones are in the properties already; listing them
// as well lets the matcher test most text against a table instead of the property data.
constexpr std::string_view kWordMembers =
    "A-Za-z0-9_\\xAA\\xB5\\xBA\\xC0-\\xD6\\xD8-\\xF6\\xF8-\\xFF"
    "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
// Unicode's white space, its Latin-1 members listed as well for the same reason.
constexpr std::string_view kSpaceMembers = "\\t-\\r \\x85\\xA0\\p{White_Space}";

std::string word_class(bool negated) {
  return std::string(negated ? "[^" : "[") + std::string(kWordMembers) + "]";
}

std::string boundary(bool at_boundary) {
  const std::string w = word_class(false);
  // A boundary: a word character on exactly one side (the text's ends count as non-word).
  if (at_boundary) return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
}

// The catalog's patterns, and forms of them that find the same things in time linear in the
// text. Written in catalog syntax; unicode_form then applies. The engine backtracks, so a
// pattern that tries every start of a long run, and scans the run from each, costs the run's
// length squared (the landed rules took over 100 ms on some 256 KiB texts); the rewritings
// below rest on these facts:
//   \b before a word character is (?<!\w), after one (?!\w); after '-' it is (?=\w).
//   A repetition followed by something its class cannot start (a literal outside the class,
//   (?!\w) after a class of word characters) gives nothing back on backtracking that could
//   help: it may be possessive.
//   A rule without a checksum decides at its first match, so only whether the text has a
//   match counts: an alternation at the front may become separate forms (each then has a
//   literal start the engine can search for), and a start may be refused when a later start
//   in the same run is sure to match whenever it does (it is tried in its turn).
struct Linear {
  std::string_view pattern;
  // The forms match exactly what the pattern matches, match for match (else only whether the
  // text has a match is the same).
  bool exact;
  std::vector<std::string_view> forms;
  // A literal of the pattern outside any optional part: every match holds it.
  std::string_view required = {};
  // Characters of the pattern of which every match holds one.
  std::string_view any_of = {};
  DigitRuns digits = {};
  std::string_view anchor = {};
  std::size_t lead = 0;
};

const std::array<Linear, 11>& linear_table() {
  static const std::array<Linear, 11> table = {{
      {R"(-----BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY-----)",
       true,
       {R"(-----BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY-----)"}},
      {R"(\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{30,}|sk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{20,}|sk_(?:live|test)_[A-Za-z0-9]{16,}|AKIA[A-Z0-9]{16})\b)",
       false,
       {
           R"((?<!\w)gh[pousr]_[A-Za-z0-9]{20,}+(?!\w))",
           R"((?<!\w)github_pat_[A-Za-z0-9_]{30,}+(?!\w))",
           // The run holds '-', so the boundary may lie inside it and is searched for; a run
           // without one costs its length, and a later start inside a run only narrows it.
           R"((?<!\w)sk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{19,}(?:[A-Za-z0-9_](?!\w)|-(?=\w)))",
           R"((?<!\w)sk_(?:live|test)_[A-Za-z0-9]{16,}+(?!\w))",
           R"((?<!\w)AKIA[A-Z0-9]{16}(?!\w))",
       }},
      {R"((?i)\bBearer[ \t]+(?P<secret>[A-Za-z0-9._~+/=-]{8,2048}))",
       true,
       {R"((?i)(?<!\w)Bearer[ \t]++(?P<secret>[A-Za-z0-9._~+/=-]{8,2048}))"}},
      // All starts inside one run of token characters share the dot that must end the first
      // part, so a later start with five characters before that dot matches whenever an
      // earlier one does: an earlier start is refused at once instead of scanning the run.
      {R"(\beyJ[A-Za-z0-9_-]{5,2048}\.[A-Za-z0-9_-]{5,4096}\.[A-Za-z0-9_-]{8,2048}\b)",
       false,
       {R"((?<!\w)eyJ(?![A-Za-z0-9_-]*?-eyJ[A-Za-z0-9_-]{5})[A-Za-z0-9_-]{5,2048}+\.[A-Za-z0-9_-]{5,4096}+\.[A-Za-z0-9_-]{7,2047}(?:[A-Za-z0-9_](?!\w)|-(?=\w)))"}},
      {R"((?i)(?:password|passwd|pwd|secret|api[_ -]?key|(?:access|refresh)[_ -]?token|client[_ -]?secret|\btoken\b|mật khẩu|パスワード|비밀번호|密码|密碼|mot de passe|contraseña|passwort)['"]?\s*[:=]\s*(?P<secret>[\s\S]+))",
       false,
       {
           R"((?i)password['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)passwd['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)pwd['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)secret['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)api[_ -]?key['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)access[_ -]?token['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)refresh[_ -]?token['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)client[_ -]?secret['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)(?<!\w)token(?!\w)['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)mật khẩu['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)パスワード['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)비밀번호['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)密码['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)密碼['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)mot de passe['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)contraseña['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
           R"((?i)passwort['"]?\s*+[:=]\s*(?P<secret>[\s\S]+))",
       },
       {},
       ":="},
      // Neither the separator nor the digits are white space, so only a whole run of it can
      // lead on to a code: taking the runs whole finds the same matches without retrying
      // every split of a long run.
      {R"((?i)(?:\botp\b|verification code|one.time code|mã xác (?:minh|thực)|認証コード|验证码|驗證碼|인증 코드|code de vérification|código de verificación|bestätigungscode)\s*[:=：]?\s*(?P<secret>[0-9０-９]{4,8})\b)",
       false,
       {
           R"((?i)(?<!\w)otp(?!\w)\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)verification code\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)one.time code\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)mã xác (?:minh|thực)\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)認証コード\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)验证码\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)驗證碼\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)인증 코드\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)code de vérification\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)código de verificación\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
           R"((?i)bestätigungscode\s*+(?:[:=：]\s*+)?(?P<secret>[0-9０-９]{4,8}+)(?!\w))",
       },
       {},
       {},
       {4, {}, true, false}},
      {R"(://[^:\s/]{1,128}:(?P<secret>[^@\s/]{1,512})@)",
       true,
       {R"(://[^:\s/]{1,128}+:(?P<secret>[^@\s/]{1,512}+)@)"}},
      // Split by the kind of character the local part starts with, which the boundary before
      // it depends on. Inside a local part a boundary lies wherever word characters and ".%+-"
      // meet, and a start there is as good as any earlier one: an earlier start is refused at
      // once, so a local part that is tried holds one kind of character only. Only the starts
      // before an '@' that a domain follows are tried, up to 128 characters of three bytes
      // (the Kelvin sign matches k) before it: a text with many '@' and no address tried
      // every word before each.
      {R"((?i)\b[A-Z0-9._%+-]{1,128}@[A-Z0-9.-]{1,128}\.[A-Z]{2,24}\b)",
       false,
       {
           R"((?i)(?<!\w)(?![A-Z0-9_]++[.%+-])[A-Z0-9_]{1,128}+@[A-Z0-9.-]{1,128}\.[A-Z]{2,24}+(?!\w))",
           R"((?i)(?<=\w)(?![.%+-]++[A-Z0-9_])[.%+-]{1,128}+@[A-Z0-9.-]{1,128}\.[A-Z]{2,24}+(?!\w))",
       },
       "@",
       {},
       {},
       R"((?i)@[A-Z0-9.-]{1,128}\.[A-Z]{2,24}+(?!\w))",
       3 * 128},
      // A checksum rule: every match counts, so only exact rewritings.
      {R"(\b(?:[0-9０-９][ -]?){12,18}[0-9０-９]\b)",
       true,
       {R"((?<!\w)(?:[0-9０-９][ -]?){12,18}[0-9０-９](?!\w))"},
       {},
       {},
       {13, " -", true, true}},
      {R"((?:\+[0-9]{1,3}[ -]?)?(?:\([0-9]{2,4}\)[ -]?|0[0-9]{1,3}[ -])(?:[0-9][ -]?){6,10}[0-9])",
       true,
       {R"((?:\+[0-9]{1,3}[ -]?)?(?:\([0-9]{2,4}\)[ -]?|0[0-9]{1,3}[ -])(?:[0-9][ -]?){6,10}[0-9])"},
       {},
       {},
       {9, " -+()", false, true}},
      {R"(\+[1-9][0-9]{7,14}\b)", true, {R"(\+[1-9][0-9]{7,14}+(?!\w))"}},
  }};
  return table;
}

}  // namespace

std::optional<std::string> unicode_form(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 == pattern.size()) return std::nullopt;
      const char e = pattern[++i];
      switch (e) {
        case 'w':
          out += in_class ? std::string(kWordMembers) : word_class(false);
          break;
        case 'W':
          if (in_class) return std::nullopt;
          out += word_class(true);
          break;
        case 'b':
        case 'B':
          if (in_class) return std::nullopt;
          out += boundary(e == 'b');
          break;
        case 's':
          out += in_class ? std::string(kSpaceMembers) : "[" + std::string(kSpaceMembers) + "]";
          break;
        case 'S':
          out += "\\P{White_Space}";
          break;
        case 'Q': {
          // Quoted text runs to \E (or the end) and holds nothing to rewrite.
          const std::size_t end = pattern.find("\\E", i + 1);
          const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
          out += "\\Q";
          out += pattern.substr(i + 1, stop - (i + 1));
          i = stop - 1;
          break;
        }
        default:
          out += c;
          out += e;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a member, not the end of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      // A POSIX class such as [:alpha:] inside a bracket class.
      const std::size_t end = pattern.find(":]", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      out += pattern.substr(i, end + 2 - i);
      i = end + 1;
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

std::optional<std::vector<MatchingForm>> linear_forms(std::string_view pattern, bool checksum) {
  for (const Linear& entry : linear_table()) {
    // A rule that counts its matches takes exact forms only.
    if (entry.pattern != pattern || (!entry.exact && checksum)) continue;
    std::vector<MatchingForm> forms;
    for (const std::string_view form : entry.forms) {
      MatchingForm matching;
      matching.pattern = form;
      matching.required = entry.required;
      matching.any_of = entry.any_of;
      matching.digits = entry.digits;
      matching.anchor = entry.anchor;
      matching.lead = entry.lead;
      forms.push_back(std::move(matching));
    }
    return forms;
  }
  return std::nullopt;
}

std::vector<MatchingForm> matching_forms(std::string_view pattern, bool checksum) {
  if (auto forms = linear_forms(pattern, checksum)) return std::move(*forms);
  MatchingForm form;
  form.pattern = pattern;
  return {std::move(form)};
}

}  // namespace tarnwick::core::sensitivity
