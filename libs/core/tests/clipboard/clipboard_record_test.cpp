/*
 * Checks the binary form of clipboard records from both ends. Records built in memory are encoded
 * and read back, while bytes written by hand with Raw are decoded, walked in place and encoded
 * again; the two ways meet in comparisons of whole records or whole byte strings. Raw applies no
 * limits of its own, so it can write input that encode would refuse to produce. Limits and
 * malformed input run through tables of named cases, in which an absent error means that the input
 * must be accepted.
 */
#include "core/domain/clipboard_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/matchers.h"

namespace tarnwick::core {
namespace {

using K = VaultError::Kind;
using tarnwick::testing::IsVaultError;
using Formats = std::vector<std::vector<ClipboardFormat>>;

// Default namespace of the helpers below; it is written as byte 1, which is why the hand-made
// records pass 1 to Raw::representation.
constexpr auto kMac = ClipboardNamespace::MacosPasteboard;

// Copies by the length of the view, so a NUL inside the text survives if the caller gave the
// length explicitly.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The local `b` keeps the bytes alive while SecretBytes is built from a span over them.
ClipboardRepresentation rep(std::string name, std::string_view data, ClipboardNamespace ns = kMac) {
  const auto b = bytes_of(data);
  return {ClipboardFormat{std::move(name), ns}, SecretBytes(std::span<const std::uint8_t>(b))};
}

// A record with the given formats and empty data.
ClipboardRecord record_of(const Formats& formats) {
  // Reads the formats as one inner list for each item. Data stays empty so that only the format
  // rules and limits can decide whether the record encodes.
  ClipboardRecord record;
  for (const auto& item : formats) {
    ClipboardItem& out = record.items.emplace_back();
    for (const auto& f : item) out.representations.push_back({f, {}});
  }
  return record;
}

// A name of exactly `length` bytes that differs for each `index`.
std::string name_of(std::size_t index, std::size_t length) {
  // The index comes first and the padding after it: index 12 at length 8 gives "12.xxxxx". A
  // length too short for the digits and the dot would cut them off, and names could then coincide.
  std::string name = std::to_string(index) + ".";
  name.resize(length, 'x');
  return name;
}

// The names differ by index, so a list longer than the limit fails for its count and not for a
// repeated format. Two calls with the same arguments give equal lists, which is allowed across
// items but not within one.
std::vector<ClipboardFormat> distinct_formats(std::size_t count, std::size_t name_length = 8) {
  std::vector<ClipboardFormat> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({name_of(i, name_length), kMac});
  return out;
}

// Big-endian byte builder for hand-made records.
struct Raw {
  // The bytes written so far. Read at the end of a chain it is copied out, since the calls return
  // a reference and not a temporary, so the result outlives the Raw() that built it.
  std::vector<std::uint8_t> b;
  // Writes 27 bytes: the 17-character tag, a 16-bit zero and the 64-bit timestamp. The item count
  // is left to the caller, so that a test can stop before it.
  Raw& header(std::uint64_t timestamp = 0) {
    for (char c : std::string_view("TarnwickClipboard")) b.push_back(static_cast<std::uint8_t>(c));
    u16(0);
    return u64(timestamp);
  }
  Raw& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Raw& u16(std::uint16_t v) { return be(v, 2); }
  Raw& u32(std::uint32_t v) { return be(v, 4); }
  Raw& u64(std::uint64_t v) { return be(v, 8); }
  Raw& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Layout is namespace byte, 16-bit name length, name, 32-bit data length, data: 7 bytes besides
  // the name and the data. The lengths come from the arguments, so a case that needs a lying or
  // missing length has to spell out the fields with u8, u16, u32 and text.
  Raw& representation(std::uint8_t ns, std::string_view name, std::string_view data) {
    u8(ns).u16(static_cast<std::uint16_t>(name.size())).text(name);
    return u32(static_cast<std::uint32_t>(data.size())).text(data);
  }
  // Appends the low `n` bytes of `v`, highest first: 257 with n = 2 gives 01 01, and 22 gives 00
  // 16. Higher bytes are dropped silently, and n must not exceed 8 or the shift would reach the
  // width of the type.
  Raw& be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// Pins the layout against bytes built without the encoder; a round trip alone would not notice a
// change made to encode and decode together.
TEST(ClipboardRecord, EncodesTheSmallestTextRecordByteForByte) {
  ClipboardRecord record;
  record.items.push_back({{rep("public.utf8-plain-text", "abc")}});

  const std::vector<std::uint8_t> expected =
      Raw().header(0).u16(1).u16(1).representation(1, "public.utf8-plain-text", "abc").b;
  // 27 header bytes, 2 for the item count, 2 for the representation count, 7 for the fixed fields,
  // 22 for the name and 3 for the data make 63. Offsets 29 and 30 hold the representation count,
  // 31 the namespace, and 32 and 33 the name length, 22 or 0x16.
  ASSERT_EQ(expected.size(), 63u);
  EXPECT_EQ(expected[29], 0x00);
  EXPECT_EQ(expected[30], 0x01);
  EXPECT_EQ(expected[31], 0x01);
  EXPECT_EQ(expected[32], 0x00);
  EXPECT_EQ(expected[33], 0x16);

  auto encoded = record.encode();
  ASSERT_TRUE(encoded.ok()) << encoded.error();
  EXPECT_EQ(std::vector<std::uint8_t>(encoded->begin(), encoded->end()), expected);
  EXPECT_EQ(encoded->capacity(), 63u);  // allocated once at its exact size

  auto decoded = ClipboardRecord::decode(expected);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, record);
}

TEST(ClipboardRecord, RoundTripsEveryNamespaceEmptyDataAndNonAsciiNames) {
  ClipboardRecord record;
  // The largest value fills all eight timestamp bytes, so a narrower or signed path would show up
  // in the comparison.
  record.timestamp = UINT64_MAX;
  record.items.push_back(
      {{rep("public.utf8-plain-text", "héllo"),
        rep("public.utf8-plain-text", "", ClipboardNamespace::X11Target),
        rep("图像/png", std::string_view("\0\x01\xff", 3), ClipboardNamespace::WaylandMime)}});
  // The text name occurs twice in the first item under different namespaces and again here; a
  // format is a repeat only when name and namespace both match within one item.
  record.items.push_back({{rep("CF_UNICODETEXT", "x", ClipboardNamespace::WindowsStandard),
                           rep("HTML Format", "<b>", ClipboardNamespace::WindowsRegistered),
                           rep("public.utf8-plain-text", "second item, same name")}});
  auto encoded = record.encode();
  ASSERT_TRUE(encoded.ok()) << encoded.error();
  auto decoded = ClipboardRecord::decode(encoded->view());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, record);
}

TEST(ClipboardRecord, FormatLimitsAreTheSameForValidateAndEncode) {
  // The descriptor total is name length + 7 per representation; 1017 names of 1024 bytes and
  // one of 42 bytes come to exactly 1 MiB.
  auto descriptor_items = [](std::size_t last_name_length) {
    // Builds items of at most 128 formats, because a single item may not hold more: seven of 128,
    // one of 121, then the item with the last name. The total is 1017 * 1031 + 49 = 1,048,576 for
    // a last name of 42 bytes, and one more for 43.
    Formats items;
    std::size_t made = 0;
    while (made < 1017) {
      const std::size_t n = std::min<std::size_t>(128, 1017 - made);
      items.push_back(distinct_formats(n, 1024));
      made += n;
    }
    items.push_back({{name_of(0, last_name_length), kMac}});
    return items;
  };
  // Both parameters are generic so that the same lambda can add an item to a record's formats or a
  // format to a single item.
  auto with_extra = [](auto list, auto extra) {
    auto formats = std::move(list);
    formats.push_back(std::move(extra));
    return formats;
  };

  struct Case {
    const char* name;
    Formats formats;
    std::optional<K> error;
  };
  // Several cases break two rules at once and so fix the order of the checks. A 129th format that
  // repeats an earlier one is InvalidClipboard, while a 129th distinct one is RecordTooLarge, so
  // the repeat is judged before the count.
  const Case cases[] = {
      {"256 items", Formats(256, distinct_formats(1)), std::nullopt},
      {"257 items", Formats(257, distinct_formats(1)), K::RecordTooLarge},
      // The item count is checked before the 257th item's formats.
      {"257th item is invalid too",
       with_extra(Formats(256, distinct_formats(1)), std::vector<ClipboardFormat>{}), K::RecordTooLarge},
      {"128 formats", {distinct_formats(128)}, std::nullopt},
      {"129 distinct formats", {distinct_formats(129)}, K::RecordTooLarge},
      {"129th repeats a format",
       {with_extra(distinct_formats(128), ClipboardFormat{name_of(5, 8), kMac})},
       K::InvalidClipboard},
      {"same name, two namespaces",
       {{{"public.png", kMac}, {"public.png", ClipboardNamespace::X11Target}}},
       std::nullopt},
      {"same name, two items", {{{"public.png", kMac}}, {{"public.png", kMac}}}, std::nullopt},
      {"repeated format",
       {{{"public.png", kMac}, {"public.html", kMac}, {"public.png", kMac}}},
       K::InvalidClipboard},
      {"item without formats", {{{"public.png", kMac}}, {}}, K::InvalidClipboard},
      {"name of 1024 bytes", {{{name_of(1, 1024), kMac}}}, std::nullopt},
      {"name of 1025 bytes", {{{name_of(1, 1025), kMac}}}, K::RecordTooLarge},
      // Length comes before the NUL check.
      {"long name with a NUL", {{{std::string(1025, '\0'), kMac}}}, K::RecordTooLarge},
      {"empty name", {{{"", kMac}}}, K::InvalidClipboard},
      {"NUL in name", {{{std::string("public\0png", 10), kMac}}}, K::InvalidClipboard},
      {"name not UTF-8", {{{"public.\xC3(", kMac}}}, K::InvalidClipboard},
      {"name with a surrogate", {{{"\xED\xA0\x80", kMac}}}, K::InvalidClipboard},
      {"descriptors exactly 1 MiB", descriptor_items(42), std::nullopt},
      {"descriptors 1 MiB + 1", descriptor_items(43), K::RecordTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto validated = clipboard::validate_formats(c.formats);
    const auto encoded = record_of(c.formats).encode();
    if (c.error) {
      EXPECT_THAT(validated, IsVaultError(*c.error));
      EXPECT_THAT(encoded, IsVaultError(*c.error));
    } else {
      EXPECT_TRUE(validated.ok()) << validated.error();
      // An ASSERT leaves the whole test, so the cases after a failing one do not run; it is needed
      // here because the next line dereferences the result.
      ASSERT_TRUE(encoded.ok()) << encoded.error();
      auto decoded = ClipboardRecord::decode(encoded->view());
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(*decoded, record_of(c.formats));
    }
  }
}

// An empty list breaks no format rule, so the requirement of at least one item belongs to the
// record. The decoder holds to it as well, as the "zero items" case shows.
TEST(ClipboardRecord, NoItemsIsValidFormatsButNotARecord) {
  EXPECT_TRUE(clipboard::validate_formats({}).ok());
  EXPECT_THAT(ClipboardRecord{}.encode(), IsVaultError(K::InvalidClipboard));
}

TEST(ClipboardRecord, EncodedSizeLimitIs32MiB) {
  // 29 + 2 + 7 + 1 (name "a") + data = 33,554,432 at the limit.
  const std::size_t at_limit = clipboard::kMaxEncodedBytes - 39;
  ClipboardRecord record;
  record.items.push_back({{ClipboardRepresentation{{"a", kMac}, SecretBytes(at_limit, 0x5a)}}});
  auto encoded = record.encode();
  ASSERT_TRUE(encoded.ok()) << encoded.error();
  EXPECT_EQ(encoded->size(), clipboard::kMaxEncodedBytes);
  auto decoded = ClipboardRecord::decode(encoded->view());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->items[0].representations[0].data.size(), at_limit);

  // One more byte makes the encoding 33,554,433 bytes, just over the limit.
  record.items[0].representations[0].data.push_back(0);
  EXPECT_THAT(record.encode(), IsVaultError(K::RecordTooLarge));

  // Too large is decided from the length alone, before the header.
  std::vector<std::uint8_t> oversized(clipboard::kMaxEncodedBytes + 1, 0);
  // These zero bytes do not carry the tag either, so a decoder that looked at the header first
  // would answer UnsupportedVersion.
  EXPECT_THAT(ClipboardRecord::decode(oversized), IsVaultError(K::RecordTooLarge));
}

// Meant for `n` up to 27, the length of the header with its timestamp; a larger value would pad
// with zeros instead of cutting.
std::vector<std::uint8_t> header_prefix(std::size_t n) {
  auto b = Raw().header().b;
  b.resize(n);
  return b;
}

TEST(ClipboardRecord, DecodeRefusesMalformedInputWithTheRightError) {
  const std::string name1024 = name_of(0, 1024);
  // 1017 representations of 1024-byte names spread over items of 128, then one of 43 bytes:
  // the descriptor total passes 1 MiB only at the very last representation.
  Raw descriptors;
  // Announces nine items; the ninth is added after the copy is taken, once with a 43-byte name and
  // once with a 42-byte name, so the two inputs differ only around the limit.
  descriptors.header().u16(9);
  for (int item = 0; item < 8; ++item) {
    const int n = item < 7 ? 128 : 121;
    descriptors.u16(static_cast<std::uint16_t>(n));
    for (int i = 0; i < n; ++i) descriptors.representation(1, name_of(static_cast<std::size_t>(i), 1024), "");
  }
  Raw descriptors_ok = descriptors;
  descriptors.u16(1).representation(1, name_of(0, 43), "");
  descriptors_ok.u16(1).representation(1, name_of(0, 42), "");

  Raw items257;
  items257.header().u16(257);
  for (int i = 0; i < 257; ++i) items257.u16(1).representation(1, "a", "");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<K> error;
  };
  // Exceeded counts and name lengths are InvalidClipboard here, though the same excess is
  // RecordTooLarge when encoding; only the descriptor total keeps that error. With 18 bytes the
  // header is incomplete and the input invalid, while 19 bytes with a wrong tag are already
  // UnsupportedVersion, even with no timestamp behind them.
  const Case cases[] = {
      {"empty", {}, K::InvalidClipboard},
      {"18 bytes", header_prefix(18), K::InvalidClipboard},
      {"header only", header_prefix(19), K::InvalidClipboard},
      {"wrong tag at 19 bytes", bytes_of(std::string_view("TarnwickClipboarX\0\0", 19)), K::UnsupportedVersion},
      {"no item count", Raw().header().b, K::InvalidClipboard},
      {"zero items", Raw().header().u16(0).b, K::InvalidClipboard},
      {"257 items", items257.b, K::InvalidClipboard},
      {"item without count", Raw().header().u16(1).b, K::InvalidClipboard},
      {"zero representations", Raw().header().u16(1).u16(0).b, K::InvalidClipboard},
      {"129 representations", Raw().header().u16(1).u16(129).b, K::InvalidClipboard},
      {"representation missing", Raw().header().u16(1).u16(1).b, K::InvalidClipboard},
      {"namespace 0", Raw().header().u16(1).u16(1).representation(0, "a", "").b, K::UnsupportedVersion},
      {"namespace 6", Raw().header().u16(1).u16(1).representation(6, "a", "").b, K::UnsupportedVersion},
      // The namespace byte is judged before the missing name length.
      {"namespace 6, truncated", Raw().header().u16(1).u16(1).u8(6).b, K::UnsupportedVersion},
      {"namespace 5", Raw().header().u16(1).u16(1).representation(5, "a", "").b, std::nullopt},
      {"no name length", Raw().header().u16(1).u16(1).u8(1).u8(0).b, K::InvalidClipboard},
      {"name length 0", Raw().header().u16(1).u16(1).u8(1).u16(0).u32(0).b, K::InvalidClipboard},
      {"name length 1025", Raw().header().u16(1).u16(1).u8(1).u16(1025).text(name_of(0, 1025)).u32(0).b,
       K::InvalidClipboard},
      {"name length 1024", Raw().header().u16(1).u16(1).representation(1, name1024, "").b, std::nullopt},
      {"name past the end", Raw().header().u16(1).u16(1).u8(1).u16(5).text("abc").b, K::InvalidClipboard},
      {"name not UTF-8", Raw().header().u16(1).u16(1).representation(1, "\xC0\xAF", "").b,
       K::InvalidClipboard},
      {"NUL in name", Raw().header().u16(1).u16(1).representation(1, std::string_view("a\0b", 3), "").b,
       K::InvalidClipboard},
      {"repeat in item", Raw().header().u16(1).u16(2).representation(1, "a", "").representation(1, "a", "").b,
       K::InvalidClipboard},
      {"repeat across items",
       Raw().header().u16(2).u16(1).representation(1, "a", "").u16(1).representation(1, "a", "").b,
       std::nullopt},
      {"no data length", Raw().header().u16(1).u16(1).u8(1).u16(1).text("a").u16(0).b, K::InvalidClipboard},
      {"data past the end", Raw().header().u16(1).u16(1).u8(1).u16(1).text("a").u32(4).text("abc").b,
       K::InvalidClipboard},
      {"trailing byte", Raw().header().u16(1).u16(1).representation(1, "a", "abc").u8(0).b,
       K::InvalidClipboard},
      {"descriptors exactly 1 MiB", descriptors_ok.b, std::nullopt},
      {"descriptors over 1 MiB", descriptors.b, K::RecordTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = ClipboardRecord::decode(c.bytes);
    // Walking the encoding in place answers as decoding does, and sees what it decodes.
    std::vector<std::pair<std::size_t, std::string>> walked_names;
    // The callback returns true each time so that the walk runs to the end. The names it gathers
    // are compared only for accepted input.
    const auto walked = ClipboardRecord::visit(c.bytes, [&](const RepresentationView& r) {
      walked_names.emplace_back(r.item, std::string(r.name));
      return true;
    });
    if (c.error) {
      EXPECT_THAT(decoded, IsVaultError(*c.error));
      EXPECT_THAT(walked, IsVaultError(*c.error));
    } else {
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      auto again = decoded->encode();
      ASSERT_TRUE(again.ok()) << again.error();
      // Accepted bytes must come back unchanged, so the decoder cannot quietly accept a second
      // spelling of the same record.
      EXPECT_EQ(std::vector<std::uint8_t>(again->begin(), again->end()), c.bytes);
      ASSERT_TRUE(walked.ok()) << walked.error();
      std::vector<std::pair<std::size_t, std::string>> decoded_names;
      for (std::size_t i = 0; i < decoded->items.size(); ++i) {
        for (const auto& r : decoded->items[i].representations) decoded_names.emplace_back(i, r.format.name);
      }
      EXPECT_EQ(walked_names, decoded_names);
    }
  }
}

TEST(ClipboardRecord, HeaderChangesAndTruncationsFailCleanly) {
  ClipboardRecord record;
  record.timestamp = 1'700'000'000'000;
  record.items.push_back({{rep("public.utf8-plain-text", "abc"), rep("public.html", "<p>abc</p>")}});
  record.items.push_back({{rep("public.png", std::string_view("\x89PNG\0", 5))}});
  auto encoded = record.encode();
  ASSERT_TRUE(encoded.ok());
  const std::vector<std::uint8_t> valid(encoded->begin(), encoded->end());

  // Every proper prefix, decoded from its own exact-size buffer so ASan sees any over-read.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THAT(ClipboardRecord::decode(prefix), IsVaultError(K::InvalidClipboard));
  }

  // Any change to the 19 leading bytes is another format.
  for (std::size_t i = 0; i < clipboard::kHeaderSize; ++i) {
    for (const std::uint8_t flip : {0x01, 0x80, 0xff}) {
      SCOPED_TRACE(i);
      auto changed = valid;
      changed[i] ^= flip;
      EXPECT_THAT(ClipboardRecord::decode(changed), IsVaultError(K::UnsupportedVersion));
    }
  }

  // Every other single-byte change either fails or decodes to a record that encodes back to
  // exactly the changed bytes (the format has one encoding per record).
  for (std::size_t i = clipboard::kHeaderSize; i < valid.size(); ++i) {
    for (const std::uint8_t flip : {0x01, 0x80, 0xff}) {
      SCOPED_TRACE(i);
      auto changed = valid;
      changed[i] ^= flip;
      const auto decoded = ClipboardRecord::decode(changed);
      // The kind of error is left open because it depends on the byte: namespace 1 with flip 0x01
      // becomes 0, an unknown namespace, while 'p' with flip 0x80 becomes 0xF0 and breaks the
      // UTF-8 of a name. Changes to the timestamp or the data go on to the comparison below.
      if (!decoded.ok()) continue;
      auto again = decoded->encode();
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_EQ(std::vector<std::uint8_t>(again->begin(), again->end()), changed);
    }
  }
}

TEST(ClipboardNamespace, DebugFormIsTheName) {
  EXPECT_EQ(to_string(ClipboardNamespace::MacosPasteboard), "MacosPasteboard");
  EXPECT_EQ(to_string(ClipboardNamespace::WaylandMime), "WaylandMime");
}

}  // namespace
}  // namespace tarnwick::core
