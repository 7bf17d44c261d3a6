// Command argument reading: every reader on the same text must answer without crashing,
// reject with the fixed prefix, agree with the document-tree reader whenever the text
// parses as a document, and read back what it writes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json/reader.h"
#include "contracts/arguments.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::contracts;

void check(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void read(std::string_view args, const Result<json::Value, json::ParseError>& document) {
  constexpr std::string_view kCommand = "fuzz_command";
  const std::string_view key = kArgumentKey<T>;
  const auto got = from_command<T>(kCommand, args);
  if (!got.ok()) {
    const std::string prefix = "invalid args `" + std::string(key) + "` for command `fuzz_command`: ";
    check(got.error().message.compare(0, prefix.size(), prefix) == 0);
    check(got.error().message.size() < prefix.size() + 512);
  }

  // A text that parses as a document has no repeated key and no syntax fault, so the
  // streaming reader's outcome is the document reader's outcome on the member.
  if (document.ok()) {
    const json::Value& root = document.value();
    const json::Value* member = root.is(json::Kind::Object) ? root.find(key) : nullptr;
    if (member == nullptr) {
      check(!got.ok() && got.error().message.ends_with(" missing required key " + std::string(key)));
    } else if constexpr (std::is_same_v<T, CreateVaultRequest>) {
      // No tree reader exists for the passphrases; compare them with the tree's texts.
      if (got.ok()) {
        const bool object = member->is(json::Kind::Object);
        const json::Value* password = object ? member->find("password") : &member->items.at(0);
        const json::Value* confirmation = object ? member->find("confirmation") : &member->items.at(1);
        check(password->text == got.value().password.view());
        check(confirmation->text == got.value().confirmation.view());
      }
    } else {
      const auto tree = read_value<T>(*member);
      check(tree.ok() == got.ok());
      if (tree.ok()) {
        check(tree.value() == got.value());
      } else {
        check(got.error().message.ends_with(": " + tree.error()));
      }
    }
  }

  // What is read and written back reads again as the same value.
  if constexpr (requires(json::Writer& w, const T& v) { write_json(w, v); }) {
    if (got.ok()) {
      const std::string again = "{\"" + std::string(key) + "\":" + to_json(got.value()) + "}";
      const auto reread = from_command<T>(kCommand, again);
      check(reread.ok() && reread.value() == got.value());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view args(reinterpret_cast<const char*>(data), size);
  const auto document = json::parse(args);
  read<CreateVaultRequest>(args, document);
  read<AutoLockSettings>(args, document);
  read<SensitivitySettings>(args, document);
  read<ShortcutPreferences>(args, document);
  read<DesktopSurface>(args, document);
  read<SettingsPane>(args, document);
  read<AppleUpdateSource>(args, document);
  return 0;
}
