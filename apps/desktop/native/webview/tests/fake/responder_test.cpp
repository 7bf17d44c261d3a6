// A reply that carries a revealed original keeps it in wiping memory from the record to the
// sink that hands it to the page.
#include <gtest/gtest.h>

#include "contracts/json_form.h"
#include "contracts/vault_records.h"
#include "testing/allocation_watch.h"
#include "webview/command.h"

namespace tarnwick::webview {
namespace {

constexpr std::string_view kOriginal = "password=hunter2hunter2, and the rest of the original text";

// What any copy of the original holds: its end (a parser's reused token buffer keeps only what
// later, shorter tokens did not overwrite).
std::span<const std::uint8_t> needle() {
  const std::string_view tail = kOriginal.substr(kOriginal.size() - 24);
  return {reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()};
}

contracts::EntryDetail revealed() {
  contracts::EntryDetail detail;
  detail.epoch = 4;
  detail.entry.id = std::string(32, 'a');
  contracts::RepresentationView view;
  view.clipboard_namespace = "MacosPasteboard";
  view.format = "public.utf8-plain-text";
  view.text = SecretString(kOriginal);
  detail.representations.push_back(std::move(view));
  return detail;
}

TEST(Responder, ARevealedOriginalLeavesNoUnwipedCopyOnItsWayToTheSink) {
  const contracts::EntryDetail detail = revealed();
  {
    // The watch sees a plain copy that goes unwiped.
    testing::FreedContentWatch watch(needle());
    std::string plain = contracts::to_json(detail);
    plain.clear();
    plain.shrink_to_fit();
    ASSERT_TRUE(watch.seen());
  }
  SecretString delivered;
  {
    testing::FreedContentWatch watch(needle());
    {
      Responder responder([&](SecretString envelope) { delivered = std::move(envelope); });
      EXPECT_TRUE(responder.resolve_secret(contracts::to_secret_json(detail)));
    }
    EXPECT_FALSE(watch.seen()) << "the reply JSON, its check and the envelope are wiped";
  }
  EXPECT_TRUE(delivered.view().starts_with(R"({"ok":true,"value":{"epoch":"4",)"));
  EXPECT_NE(delivered.view().find(kOriginal), std::string_view::npos);
}

// The check that a reply is JSON (the page parses the envelope whole) holds for both kinds of
// reply, at any depth or size a handler writes.
TEST(Responder, OnlyValidJsonResolves) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct {
    std::string reply;
    bool valid;
  } rows[] = {
      {"null", true},         {R"({"a":[1,2.5,-3e2,"x\u00e9"],"b":{}})", true},
      {deep, true},           {"{unquoted: 1}", false},
      {R"({"a":1,})", false}, {"", false},
      {"1 2", false},         {std::string("\"a\0b\"", 5), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    for (const bool secret : {false, true}) {
      std::string envelope;
      Responder responder([&](SecretString e) { envelope = std::string(e.view()); });
      EXPECT_TRUE(secret ? responder.resolve_secret(SecretString(row.reply)) : responder.resolve(row.reply));
      EXPECT_EQ(envelope,
                row.valid ? R"({"ok":true,"value":)" + row.reply + "}"
                          : std::string(R"({"ok":false,"error":"The command reply is not valid JSON."})"));
    }
  }
}

}  // namespace
}  // namespace tarnwick::webview
