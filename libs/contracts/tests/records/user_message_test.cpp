/*
 * Compares the exact JSON text written for a UserMessage, so a change in key order or spacing
 * fails too.
 */
#include "contracts/user_message.h"

#include <gtest/gtest.h>

namespace tarnwick::contracts {
namespace {

TEST(UserMessageJson, AbsentDetailIsNullAndTextsAreEscaped) {
  EXPECT_EQ(to_json(UserMessage("error.unknown")), R"({"key":"error.unknown","detail":null})");
  // An empty detail still counts as present, so it must not become null.
  EXPECT_EQ(to_json(UserMessage("error.unknown", "")), R"({"key":"error.unknown","detail":""})");
  EXPECT_EQ(to_json(UserMessage("settings.windowError", "Bad \"window\"\n\xC3\xA9")),
            "{\"key\":\"settings.windowError\",\"detail\":\"Bad \\\"window\\\"\\n\xC3\xA9\"}");
}

}  // namespace
}  // namespace tarnwick::contracts
