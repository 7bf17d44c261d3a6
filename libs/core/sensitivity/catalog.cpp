/*
 * Holds the detection rules as JSON text and turns JSON of that shape into a Catalog of plain
 * strings and flags. builtin_catalog hands out the text, and parse_catalog checks the root of
 * whatever text it is given, then has read_rule fill one RuleSource per item. Patterns are copied
 * as strings without being compiled here. The first mismatch anywhere gives nullopt, so a caller
 * never receives part of a catalog.
 */
#include "core/sensitivity/catalog.h"

#include "common/json/reader.h"

namespace tarnwick::core::sensitivity {
namespace {

// private_key matches the opening boundary of a PEM private-key block, with or without a
// key-type label; provider_token matches whole vendor tokens told by prefix and length:
// GitHub classic and fine-grained tokens, OpenAI secret keys, Stripe secret keys and AWS
// access key ids.
constexpr std::string_view kCatalog = R"json({
  "version": 1,
  "rules": [
    {
      "id": "private_key",
      "group": "credentials",
      "pattern": "-----BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY-----"
    },
    {
      "id": "provider_token",
      "group": "credentials",
      "pattern": "\\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{30,}|sk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{20,}|sk_(?:live|test)_[A-Za-z0-9]{16,}|AKIA[A-Z0-9]{16})\\b"
    },
    {
      "id": "bearer",
      "group": "credentials",
      "pattern": "(?i)\\bBearer[ \\t]+(?P<secret>[A-Za-z0-9._~+/=-]{8,2048})"
    },
    {
      "id": "jwt",
      "group": "credentials",
      "pattern": "\\beyJ[A-Za-z0-9_-]{5,2048}\\.[A-Za-z0-9_-]{5,4096}\\.[A-Za-z0-9_-]{8,2048}\\b"
    },
    {
      "id": "credential_assignment",
      "group": "credentials",
      "pattern": "(?i)(?:password|passwd|pwd|secret|api[_ -]?key|(?:access|refresh)[_ -]?token|client[_ -]?secret|\\btoken\\b|mật khẩu|パスワード|비밀번호|密码|密碼|mot de passe|contraseña|passwort)['\"]?\\s*[:=]\\s*(?P<secret>[\\s\\S]+)"
    },
    {
      "id": "otp",
      "group": "credentials",
      "pattern": "(?i)(?:\\botp\\b|verification code|one.time code|mã xác (?:minh|thực)|認証コード|验证码|驗證碼|인증 코드|code de vérification|código de verificación|bestätigungscode)\\s*[:=：]?\\s*(?P<secret>[0-9０-９]{4,8})\\b"
    },
    {
      "id": "url_password",
      "group": "credentials",
      "pattern": "://[^:\\s/]{1,128}:(?P<secret>[^@\\s/]{1,512})@"
    },
    {
      "id": "email",
      "group": "personal",
      "pattern": "(?i)\\b[A-Z0-9._%+-]{1,128}@[A-Z0-9.-]{1,128}\\.[A-Z]{2,24}\\b"
    },
    {
      "id": "card",
      "group": "personal",
      "pattern": "\\b(?:[0-9０-９][ -]?){12,18}[0-9０-９]\\b",
      "checksum": true
    },
    {
      "id": "phone",
      "group": "personal",
      "pattern": "(?:\\+[0-9]{1,3}[ -]?)?(?:\\([0-9]{2,4}\\)[ -]?|0[0-9]{1,3}[ -])(?:[0-9][ -]?){6,10}[0-9]"
    },
    {
      "id": "international_phone",
      "group": "personal",
      "pattern": "\\+[1-9][0-9]{7,14}\\b"
    }
  ]
}
)json";

// Both shapes are reduced to the same four pointers into `v`, so the type checks below are written
// once. `out` is written only after every check has passed, and stays as it was when the answer is
// false.
bool read_rule(const json::Value& v, RuleSource& out) {
  const json::Value* id = nullptr;
  const json::Value* group = nullptr;
  const json::Value* pattern = nullptr;
  const json::Value* checksum = nullptr;
  if (v.is(json::Kind::Object)) {
    for (const auto& [key, value] : v.members) {
      if (key == "id") {
        id = &value;
      } else if (key == "group") {
        group = &value;
      } else if (key == "pattern") {
        pattern = &value;
      } else if (key == "checksum") {
        checksum = &value;
      } else {
        // Refusing an unknown key keeps a misspelling from passing unnoticed: with "checksums"
        // skipped, the card rule would load without its digit test.
        return false;
      }
    }
  } else if (v.is(json::Kind::Array)) {
    // The size must be settled before the items are indexed; a fourth item, if there is one, is
    // the checksum flag.
    if (v.items.size() != 3 && v.items.size() != 4) return false;
    id = &v.items[0];
    group = &v.items[1];
    pattern = &v.items[2];
    if (v.items.size() == 4) checksum = &v.items[3];
  } else {
    return false;
  }
  // Only the object form can leave one of these null, as {"id": "x", "group": "personal"} does for
  // the pattern.
  if (id == nullptr || group == nullptr || pattern == nullptr) return false;
  if (!id->is(json::Kind::String) || !group->is(json::Kind::String) || !pattern->is(json::Kind::String)) {
    return false;
  }
  // The flag may be left out, but when given it must be a real boolean: 1 or "true" refuses the
  // rule.
  if (checksum != nullptr && !checksum->is(json::Kind::Boolean)) return false;
  out.id = id->text;
  out.group = group->text;
  out.pattern = pattern->text;
  out.checksum = checksum != nullptr && checksum->boolean;
  return true;
}

}  // namespace

// The view is over a string literal, so it stays valid for the whole run.
std::string_view builtin_catalog() noexcept { return kCatalog; }

std::optional<Catalog> parse_catalog(std::string_view text) {
  // The reader refuses a key given twice in any object.
  auto parsed = json::parse(text, json::Limits{.max_bytes = 1024 * 1024, .max_depth = 8});
  if (!parsed.ok()) return std::nullopt;
  // `root` and the pointers taken from it refer into `parsed`, which must outlive the loop that
  // copies the rules.
  const json::Value& root = *parsed;

  const json::Value* version = nullptr;
  const json::Value* rules = nullptr;
  if (root.is(json::Kind::Object)) {
    for (const auto& [key, value] : root.members) {
      if (key == "version") {
        version = &value;
      } else if (key == "rules") {
        rules = &value;
      } else {
        return std::nullopt;
      }
    }
  } else if (root.is(json::Kind::Array) && root.items.size() == 2) {
    version = &root.items[0];
    rules = &root.items[1];
  }
  // Also catches a root that is neither an object nor an array of two items, since both pointers
  // are then still null.
  if (version == nullptr || rules == nullptr) return std::nullopt;
  // The upper bound keeps the cast below from truncating: 4294967295 is accepted, 4294967296 is
  // refused.
  if (!version->is(json::Kind::Integer) || !version->u64 || *version->u64 > UINT32_MAX) return std::nullopt;
  if (!rules->is(json::Kind::Array)) return std::nullopt;

  Catalog catalog;
  catalog.version = static_cast<std::uint32_t>(*version->u64);
  catalog.rules.reserve(rules->items.size());
  for (const json::Value& item : rules->items) {
    // Each rule is filled in place in the list; one bad rule discards those read before it too. An
    // empty rules array is accepted here and gives a catalog without rules.
    if (!read_rule(item, catalog.rules.emplace_back())) return std::nullopt;
  }
  return catalog;
}

}  // namespace tarnwick::core::sensitivity
