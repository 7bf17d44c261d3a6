/*
 * Pins the JSON form of the masking policy: the exact text written, what is read back, and which
 * inputs are refused. A refused input gives nullopt, so a bad document never yields a partly
 * filled policy. Whole policies are compared, which covers both switches at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/sensitivity/mask_policy.h"

namespace tarnwick::core::sensitivity {
namespace {

std::string text_of(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(MaskPolicy, DefaultIsStrictestMasking) {
  EXPECT_EQ(MaskPolicy{}, (MaskPolicy{.enabled = true, .personal_data = true}));
}

// The four switch combinations are compared as exact text, so an added space or a changed key
// order fails here.
TEST(MaskPolicy, WritesCompactKeysInOrderAndReadsThemBack) {
  for (bool enabled : {false, true}) {
    for (bool personal : {false, true}) {
      const MaskPolicy policy{.enabled = enabled, .personal_data = personal};
      const SecretBytes json = policy.to_json();
      EXPECT_EQ(text_of(json), std::string("{\"enabled\":") + (enabled ? "true" : "false") +
                                   ",\"personal_data\":" + (personal ? "true" : "false") + "}");
      EXPECT_EQ(MaskPolicy::from_json(json.view()), policy);
    }
  }
}

TEST(MaskPolicy, ReaderIsStrict) {
  struct Case {
    const char* json;
    std::optional<MaskPolicy> expected;
  };
  // Object keys may come in either order and whitespace is accepted. The array form is positional,
  // enabled then personal_data, so [false,true] reads as {false, true}. A missing, repeated,
  // unknown or differently cased key is refused, and so are 1 and "true" in place of a boolean.
  const Case cases[] = {
      {R"({"personal_data":false,"enabled":true})", MaskPolicy{true, false}},
      {R"( { "enabled" : false , "personal_data" : true } )", MaskPolicy{false, true}},
      {"[false,true]", MaskPolicy{false, true}},
      {R"({"enabled":true})", std::nullopt},
      {R"({"personal_data":true})", std::nullopt},
      {R"({"enabled":true,"personal_data":true,"extra":1})", std::nullopt},
      {R"({"enabled":true,"enabled":false})", std::nullopt},
      {R"({"enabled":true,"personal_data":true,"enabled":true})", std::nullopt},
      {R"({"enabled":1,"personal_data":true})", std::nullopt},
      {R"({"enabled":"true","personal_data":true})", std::nullopt},
      {R"({"enabled":true,"personal_data":null})", std::nullopt},
      {R"({"Enabled":true,"personal_data":true})", std::nullopt},
      {"[true]", std::nullopt},
      {"[true,true,true]", std::nullopt},
      {"[true,0]", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {R"({"enabled":true,"personal_data":true}x)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(MaskPolicy::from_json(std::string_view(c.json)), c.expected);
  }
}

}  // namespace
}  // namespace tarnwick::core::sensitivity
