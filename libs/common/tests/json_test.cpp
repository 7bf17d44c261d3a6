/*
 * Checks the JSON reader and writer against exact texts, then against each other. The reader tests
 * cover number tokens, member order, repeated keys, malformed text and both limits; the writer
 * tests compare the full output, parse it back and take it out through secret().
 */
#include <gtest/gtest.h>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace tarnwick::json {
namespace {

TEST(JsonReader, KeepsIntegerAndFloatTokensApart) {
  struct Case {
    const char* text;
    Kind kind;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  };
  // Zero fits both integer types, the largest u64 does not fit i64, and one more fits neither.
  // 300.0 has a whole value but stays Float, because the written form decides.
  const Case cases[] = {
      {"0", Kind::Integer, 0, 0},
      {"18446744073709551615", Kind::Integer, UINT64_MAX, std::nullopt},
      {"18446744073709551616", Kind::Integer, std::nullopt, std::nullopt},  // out of range, still an integer
      {"-1", Kind::Integer, std::nullopt, -1},
      {"2.5", Kind::Float, std::nullopt, std::nullopt},
      {"1e2", Kind::Float, std::nullopt, std::nullopt},
      {"300.0", Kind::Float, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ(v->kind, c.kind);
    EXPECT_EQ(v->u64, c.u64);
    EXPECT_EQ(v->i64, c.i64);
    // The token text is kept even where no integer type holds the number.
    EXPECT_EQ(v->text, c.text);
  }
}

TEST(JsonReader, ObjectsKeepOrderAndRefuseRepeatedKeys) {
  auto v = parse(R"({"b":1,"a":[true,null,"x"],"c":{"d":"\u00e9"}})");
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[1].first, "a");
  EXPECT_EQ(v->find("a")->items.size(), 3u);
  EXPECT_EQ(v->find("c")->find("d")->text, "\xC3\xA9");
  EXPECT_EQ(v->find("z"), nullptr);

  // The repeated key sits in the inner object, so the check must reach below the top level.
  auto dup = parse(R"({"a":{"k":1,"k":2}})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().code, ParseError::Code::DuplicateKey);
  EXPECT_EQ(dup.error().key, "k");
}

TEST(JsonReader, RefusesMalformedOversizedAndDeepInput) {
  using namespace std::string_view_literals;
  // The sv literals carry their length, so bytes after an embedded NUL reach the parser; as a C
  // string, "{}\0" would end early and pass as valid.
  for (const std::string_view bad :
       {""sv, "{"sv, "{\"a\":1,}"sv, "[1] x"sv, "'a'"sv, "{\"a\":01}"sv, "\"\\ud800\""sv, "nul"sv,
        // Nothing but white space may follow the value: the lexer alone would stop at a NUL.
        "{\"a\":1}\0GARBAGE"sv, "{}\0"sv, "1 \0"sv, "[1,\0 2]"sv, "\"a\0b\""sv}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
    auto v = parse(bad);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().code, ParseError::Code::Syntax);
  }
  // The text is 7 bytes, one over the limit.
  EXPECT_EQ(parse("[1,2,3]", Limits{.max_bytes = 6}).error().code, ParseError::Code::TooLarge);
  // Three nested arrays exceed a depth of 2; the next line shows that a depth equal to the limit
  // is accepted.
  EXPECT_EQ(parse("[[[1]]]", Limits{.max_depth = 2}).error().code, ParseError::Code::TooDeep);
  EXPECT_TRUE(parse("[[[1]]]", Limits{.max_depth = 3}).ok());
  EXPECT_TRUE(parse("{} \t\r\n").ok());
}

TEST(JsonWriter, CompactInCallerOrderWithEscapes) {
  Writer w;
  w.begin_object()
      .key("z")
      .uint(18446744073709551615ull)
      .key("a")
      .sint(-5)
      .key("s")
      .string("q\"\\\n\x01\xC3\xA9")
      .key("bad")
      .string("\xFF")
      .key("list")
      .begin_array()
      .boolean(true)
      .null()
      .number(0.5)
      .end_array()
      .key("o")
      .begin_object()
      .end_object()
      .key("opt")
      .optional(std::optional<int>{}, [](Writer& x, int v) { x.sint(v); })
      .end_object();
  // Raw literals do not process escapes, so the bytes of U+00E9 and U+FFFD stand in ordinary
  // literals between them. The lone 0xFF comes out as U+FFFD, and the empty optional as null.
  EXPECT_EQ(w.str(), R"({"z":18446744073709551615,"a":-5,"s":"q\"\\\n\u0001)"
                     "\xC3\xA9"
                     R"(","bad":")"
                     "\xEF\xBF\xBD"
                     R"(","list":[true,null,0.5],"o":{},"opt":null})");
  // What the writer writes, the reader reads back.
  auto back = parse(w.str());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->find("s")->text, "q\"\\\n\x01\xC3\xA9");
  // The text without a plain copy.
  const std::string plain = w.str();
  // secret() moves the buffer out of w, so the plain copy is taken before it.
  EXPECT_EQ(std::move(w).secret(), plain);
}

// Moving the string hands over its heap block, so the reserved capacity is still visible in the
// result.
TEST(JsonWriter, StartsWithRoomForASmallReply) { EXPECT_GE(Writer().secret().raw().capacity(), 128u); }

}  // namespace
}  // namespace tarnwick::json
