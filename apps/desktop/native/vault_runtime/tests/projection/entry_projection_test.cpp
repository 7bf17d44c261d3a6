/*
 * Checks how a stored clipboard record is turned into what the user sees: summary() gives the
 * history line, and project_detail() gives the full view with its texts and at most one image
 * preview. Records are built in memory by small helpers, and core::sensitivity::assess_record
 * supplies the protection result where a summary test needs a real one. The detail tests vary
 * masking and reveal to see what is hidden, then the limits on text, decoding and time. The last
 * tests pass a DetailWork whose clock, preview and cancelled callbacks replace real time and count
 * the calls.
 */
#include "vault_runtime/projection/entry_projection.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/sensitivity/config.h"
#include "image_preview/image_preview.h"
#include "image_preview/tests/fixtures.h"

namespace tarnwick::vault_runtime {
namespace {

using contracts::EntryKind;
using contracts::EntryProtection;
using core::ClipboardNamespace;
using core::ClipboardRecord;
using core::ClipboardRepresentation;
using core::sensitivity::ProtectedRecord;
namespace fixtures = image_preview::fixtures;

constexpr auto kMacos = ClipboardNamespace::MacosPasteboard;
constexpr std::string_view kMask = core::sensitivity::kMaskText;

ClipboardRepresentation rep(std::string name, std::span<const std::uint8_t> data,
                            ClipboardNamespace ns = kMacos) {
  return ClipboardRepresentation{{std::move(name), ns}, SecretBytes(data)};
}
ClipboardRepresentation text_rep(std::string name, std::string_view text, ClipboardNamespace ns = kMacos) {
  // The bytes are viewed in place without a terminating zero, which matters because a zero byte in
  // the data would stop it from being shown as text.
  return rep(std::move(name), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ns);
}

// The outer list holds the items of the record and the inner lists hold the formats of one item.
// Items and formats are counted separately.
ClipboardRecord record_of(std::vector<std::vector<ClipboardRepresentation>> items,
                          std::uint64_t timestamp = 0) {
  ClipboardRecord record;
  record.timestamp = timestamp;
  for (auto& representations : items) record.items.push_back({std::move(representations)});
  return record;
}

core::RecordContext context_of(std::uint8_t first) {
  core::RecordContext context;
  context.vault_id.fill(7);
  // The step of 17 is 0x11, so both hex digits rise by one from byte to byte and a swapped or
  // missing byte shows in the id. Starting at 0xA0 the bytes are a0, b1, c2 up to f5; the next sum
  // is 262, which the cast wraps to 06.
  for (std::size_t i = 0; i < context.object_id.size(); ++i) {
    context.object_id[i] = static_cast<std::uint8_t>(first + i * 17);
  }
  context.revision = 1;
  return context;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const fixtures::Bytes& png() {
  // Built once on first use and kept for the whole run, so spans into these bytes stay valid after
  // the call.
  static const fixtures::Bytes bytes = fixtures::png_file(fixtures::pattern_image(8, 4, {3, 1}));
  return bytes;
}

TEST(Summary, KindComesFromTheFirstRuleAnyPasteboardFormatMeets) {
  // The data is a plain "x" whatever the format claims, so the kind can come only from the name
  // and its namespace.
  const auto one = [](std::string name, ClipboardNamespace ns = kMacos) {
    return record_of({{text_rep(std::move(name), "x", ns)}});
  };
  struct Case {
    std::string name;
    ClipboardRecord record;
    EntryKind kind;
  };
  std::vector<Case> cases;
  for (const char* name : {"NSFilenamesPboardType", "public.file-url"})
    cases.push_back({name, one(name), EntryKind::Files});
  for (const char* name : {"public.png", "public.tiff", "public.jpeg", "com.microsoft.bmp",
                           "com.compuserve.gif", "org.webmproject.webp"}) {
    cases.push_back({name, one(name), EntryKind::Image});
  }
  cases.push_back({"public.url", one("public.url"), EntryKind::Link});
  for (const char* name :
       {"public.rtf", "public.html", "public.text", "public.plain-text", "com.apple.flat-rtfd",
        "public.utf8-plain-text", "public.utf16-plain-text", "public.utf16-external-plain-text"}) {
    cases.push_back({name, one(name), EntryKind::Text});
  }
  cases.push_back({"unknown name", one("com.example.private"), EntryKind::Other});
  // Case matters: the lowercase spelling of this name is an image in the list above.
  cases.push_back({"names compare exactly", one("public.PNG"), EntryKind::Other});
  // The namespace is part of the rule: a known pasteboard name counts for nothing under another
  // clipboard system.
  cases.push_back(
      {"png of another namespace", one("public.png", ClipboardNamespace::X11Target), EntryKind::Other});
  cases.push_back({"text of another namespace",
                   one("public.utf8-plain-text", ClipboardNamespace::WaylandMime), EntryKind::Other});
  cases.push_back({"no representations", record_of({}), EntryKind::Other});
  // The image stands in the earlier item and files still win, so the order of the rules decides,
  // not the order within the record.
  cases.push_back({"file before image",
                   record_of({{text_rep("public.png", "x")}, {text_rep("public.file-url", "x")}}),
                   EntryKind::Files});
  // Here both formats share one item, with the text first; the search covers the formats inside an
  // item as well as the items.
  cases.push_back({"image before text",
                   record_of({{text_rep("public.utf8-plain-text", "x"), text_rep("public.png", "x")}}),
                   EntryKind::Image});
  cases.push_back({"link before text",
                   record_of({{text_rep("public.utf8-plain-text", "x"), text_rep("public.url", "x")}}),
                   EntryKind::Link});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty protection result is enough, because the kind is read from the formats alone.
    EXPECT_EQ(summary(context_of(1), c.record, ProtectedRecord{}).kind, c.kind);
  }
}

TEST(Summary, ProtectionWordTestsTheFlagsInOrder) {
  struct Case {
    std::string name;
    bool masked, withheld, sensitive, unscanned;
    EntryProtection protection;
  };
  // The order is: masking off, withheld, sensitive, unscanned. With all of the last three set the
  // answer is Unscanned, because withheld is tested first; without withheld, the same flags give
  // Sensitive.
  const Case cases[] = {
      {"masking off", false, true, true, true, EntryProtection::Disabled},
      {"withheld and sensitive", true, true, true, true, EntryProtection::Unscanned},
      {"sensitive and unscanned", true, false, true, true, EntryProtection::Sensitive},
      {"unscanned", true, false, false, true, EntryProtection::Unscanned},
      {"clear", true, false, false, false, EntryProtection::Clear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtectedRecord p;
    // The flags are set by hand so that each combination can be tested without finding a record
    // that produces it.
    p.masked = c.masked;
    p.withheld = c.withheld;
    p.sensitive = c.sensitive;
    p.unscanned = c.unscanned;
    EXPECT_EQ(summary(context_of(1), record_of({}), p).protection, c.protection);
  }
}

TEST(Summary, FillsTheEntryFromTheRecordAndItsFirstKeptText) {
  const std::string long_text = repeat("\u65E5", 200);  // 200 characters of three bytes each
  const ClipboardRecord record =
      record_of({{rep("public.png", png())},
                 {rep("public.png", png()), text_rep("public.utf8-plain-text", long_text)},
                 {text_rep("public.utf8-plain-text", "later")}},
                1'700'000'000'123);
  // The protection result comes from the real assessment here, because the preview is taken from
  // the texts that assessment keeps.
  const contracts::HistoryEntry entry =
      summary(context_of(0xA0), record, core::sensitivity::assess_record(record, true, false));

  // The id is the object id in lowercase hex; the vault id, filled with sevens, does not appear in
  // it.
  EXPECT_EQ(entry.id, "a0b1c2d3e4f5061728394a5b6c7d8e9f");
  EXPECT_EQ(entry.captured_at_millis, 1'700'000'000'123u);
  EXPECT_EQ(entry.item_count, 3u);
  // Formats are added up over the items: 1 + 2 + 1.
  EXPECT_EQ(entry.format_count, 4u);
  // The limit of 180 counts characters, not bytes: the preview is 540 bytes long, and no character
  // is split. The text comes from the second item, since the first holds only an image, and the
  // later text is not appended.
  EXPECT_EQ(entry.preview, repeat("\u65E5", 180));
  EXPECT_EQ(entry.kind, EntryKind::Image);
  EXPECT_EQ(entry.protection, EntryProtection::Unscanned);  // the images cannot be read as text

  // Nothing kept, nothing previewed; a sensitive record previews only its mask.
  const ClipboardRecord image_only = record_of({{rep("public.png", png())}});
  EXPECT_EQ(
      summary(context_of(1), image_only, core::sensitivity::assess_record(image_only, true, false)).preview,
      std::nullopt);
  const ClipboardRecord secret = record_of({{text_rep("public.utf8-plain-text", "password: hunter2")}});
  const contracts::HistoryEntry masked =
      summary(context_of(1), secret, core::sensitivity::assess_record(secret, true, false));
  // The preview is made from the protected text and not from the record, so the password cannot
  // reach the history list.
  EXPECT_EQ(masked.preview, kMask);
  EXPECT_EQ(masked.protection, EntryProtection::Sensitive);
}

TEST(ProjectDetail, TextsShareOneBudget) {
  // 60,000 two-byte characters each: the first shown whole, the second cut to 40,000, the
  // third given none.
  const std::string text = repeat("\u00FC", 60'000);
  // The budget is 100,000 characters for the whole entry: 60,000 go to the first text and the
  // remaining 40,000 to the second. Counted in bytes, the first text alone, at 120,000, would not
  // have fitted.
  const ClipboardRecord record =
      record_of({{text_rep("public.utf8-plain-text", text), text_rep("public.html", text)},
                 {text_rep("public.text", text)}});
  const contracts::EntryDetail detail = project_detail(9, context_of(1), record, false, false, false).value();

  ASSERT_EQ(detail.representations.size(), 3u);
  EXPECT_EQ(detail.representations[0].text, text);
  EXPECT_EQ(detail.representations[1].text, repeat("\u00FC", 40'000));
  // A text that gets nothing is absent, not empty, so it can be told apart from a format whose
  // data really is empty.
  EXPECT_EQ(detail.representations[2].text, std::nullopt);
  // Item indexes start at zero, so this is the second item.
  EXPECT_EQ(detail.representations[2].item_index, 1u);
  // The size is that of the stored data, 60,000 characters of two bytes, and stays the same
  // however much of the text is shown.
  EXPECT_EQ(detail.representations[2].size_bytes, 120'000u);
  EXPECT_EQ(detail.epoch, 9u);
  EXPECT_EQ(detail.entry.protection, EntryProtection::Disabled);
}

// Shown originals: text formats decoded, any other bytes only when they are UTF-8 without a
// zero byte.
TEST(ProjectDetail, OriginalTextsAreDecodedOrTakenAsUtf8) {
  struct Case {
    std::string name;
    ClipboardRepresentation representation;
    std::optional<std::string> text;
  };
  // FF FE is the byte order mark of little-endian UTF-16. It selects the byte order and does not
  // appear in the decoded text.
  const std::uint8_t utf16[] = {0xFF, 0xFE, 'h', 0, 'i', 0};
  // 0xC3 opens a two-byte character and has to be followed by a byte from 0x80 to 0xBF, which 'b'
  // is not.
  const std::uint8_t invalid[] = {'a', 0xC3, 'b'};
  // A zero byte is valid UTF-8, so it needs a rule of its own to be refused.
  const std::uint8_t zero[] = {'a', 0, 'b'};
  const Case cases[] = {
      {"utf-8 text", text_rep("public.utf8-plain-text", "caf\u00E9"), "caf\u00E9"},
      {"utf-16 text", rep("public.utf16-plain-text", utf16), "hi"},
      {"html as is", text_rep("public.html", "<b>bold</b>"), "<b>bold</b>"},
      {"any name as is", text_rep("com.example.notes", "plain"), "plain"},
      {"empty data", text_rep("public.rtf", ""), ""},
      {"not utf-8", rep("public.html", invalid), std::nullopt},
      {"zero byte", rep("public.utf8-plain-text", zero), std::nullopt},
      {"an image", rep("public.png", png()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardRecord record;
    record.items.push_back({{c.representation}});
    const contracts::EntryDetail detail =
        project_detail(1, context_of(1), record, false, false, false).value();
    ASSERT_EQ(detail.representations.size(), 1u);
    // Comparing optionals keeps the two outcomes apart: the empty format has to give an empty
    // string, the undecodable ones no value at all.
    EXPECT_EQ(detail.representations[0].text, c.text);
    EXPECT_EQ(detail.representations[0].format, c.representation.format.name);
  }
}

// Masked: only what the protected view keeps is shown, under its labels.
TEST(ProjectDetail, SensitiveRecordIsMaskedUntilRevealed) {
  const ClipboardRecord record =
      record_of({{text_rep("public.utf8-plain-text", "password: hunter2"), rep("public.png", png())},
                 {text_rep("public.html", "<i>x</i>", ClipboardNamespace::X11Target)}});

  // The arguments after the record begin with masking and end with reveal; here masking is on and
  // nothing is revealed.
  const contracts::EntryDetail masked = project_detail(3, context_of(1), record, true, false, false).value();
  ASSERT_EQ(masked.representations.size(), 3u);
  // The format names are masked as well, since an application's private name could itself tell
  // something about the content.
  for (const auto& view : masked.representations) EXPECT_EQ(view.format, kMask);
  EXPECT_EQ(masked.representations[0].text, kMask);
  EXPECT_EQ(masked.representations[1].text, std::nullopt);
  EXPECT_EQ(masked.representations[2].text, std::nullopt);  // not a text format: nothing kept
  // The namespace is still shown under masking.
  EXPECT_EQ(masked.representations[2].clipboard_namespace, "X11Target");
  // The picture itself is readable, but a sensitive text beside it holds back the preview for the
  // whole entry.
  for (const auto& view : masked.representations) EXPECT_EQ(view.image_data_url, std::nullopt);
  EXPECT_EQ(masked.entry.protection, EntryProtection::Sensitive);

  const contracts::EntryDetail revealed = project_detail(3, context_of(1), record, true, false, true).value();
  ASSERT_EQ(revealed.representations.size(), 3u);
  EXPECT_EQ(revealed.representations[0].format, "public.utf8-plain-text");
  EXPECT_EQ(revealed.representations[0].text, "password: hunter2");
  EXPECT_EQ(revealed.representations[1].format, "public.png");
  EXPECT_TRUE(revealed.representations[1].image_data_url.has_value());
  // The preview was made from the bytes of this representation, not from a file that it refers to.
  EXPECT_FALSE(revealed.representations[1].referenced_file_preview);
  // Once revealed, bytes in a foreign namespace are shown as they are if they form valid text,
  // although masking kept nothing of them.
  EXPECT_EQ(revealed.representations[2].text, "<i>x</i>");
  EXPECT_EQ(revealed.entry.protection, EntryProtection::Sensitive);  // the entry still says what it is
}

TEST(ProjectDetail, ImagePreviewOnTheFirstImageOnlyAndOnlyWhenAllowed) {
  const fixtures::Bytes jpeg = fixtures::jpeg_file(fixtures::pattern_image(8, 8, {3, 1}));
  // 0xFF never occurs in UTF-8, so a text format with this byte cannot be read and the record is
  // withheld.
  const std::uint8_t invalid[] = {0xFF};
  struct Case {
    std::string name;
    ClipboardRecord record;
    bool masking, reveal;
    // One value per representation, counted through all items in order; at most one is true,
    // because an entry gets a single preview.
    std::vector<bool> previews;
  };
  // In the damaged row the first 40 bytes keep the PNG signature but do not decode. The next image
  // is then tried, so a failure does not use up the entry's one preview.
  const Case cases[] = {
      {"first of two images",
       record_of({{rep("public.png", png())}, {rep("public.png", png())}}),
       true,
       false,
       {true, false}},
      {"detected by content, not name",
       record_of({{text_rep("public.utf8-plain-text", "a"), rep("public.png", jpeg)}}),
       true,
       false,
       {false, true}},
      {"under any name", record_of({{rep("com.example.blob", jpeg)}}), true, false, {true}},
      {"damaged first image",
       record_of({{rep("public.png", std::span(png()).first(40)), rep("public.tiff", png())}}),
       true,
       false,
       {false, true}},
      {"masking off", record_of({{rep("public.png", png())}}), false, false, {true}},
      // A withheld record (here: a text that is not UTF-8) shows no image, masking on or off.
      {"withheld, masking on",
       record_of({{rep("public.utf8-plain-text", invalid), rep("public.png", png())}}),
       true,
       false,
       {false, false}},
      {"withheld, masking off",
       record_of({{rep("public.utf8-plain-text", invalid), rep("public.png", png())}}),
       false,
       false,
       {false, false}},
      {"withheld, revealed",
       record_of({{rep("public.utf8-plain-text", invalid), rep("public.png", png())}}),
       true,
       true,
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const contracts::EntryDetail detail =
        project_detail(1, context_of(1), c.record, c.masking, false, c.reveal).value();
    // This has to stop the test on a mismatch, since the loop below indexes the views by the
    // expected list.
    ASSERT_EQ(detail.representations.size(), c.previews.size());
    for (std::size_t i = 0; i < c.previews.size(); ++i) {
      EXPECT_EQ(detail.representations[i].image_data_url.has_value(), c.previews[i]) << i;
      if (detail.representations[i].image_data_url) {
        // The preview is a PNG whatever the source was; the JPEG rows give the same prefix.
        EXPECT_TRUE(detail.representations[i].image_data_url->view().starts_with("data:image/png;base64,"));
      }
    }
  }
}

class ReferencedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/tarnwick-projection-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The name goes into the URL without any escaping, so tests should use names that need none.
  std::string write(const std::string& name, const fixtures::Bytes& bytes) {
    const std::filesystem::path path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its URL is used.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The path is absolute and brings its own leading slash, which gives the three slashes of a
    // local file URL.
    return "file://" + path.string();
  }

  std::filesystem::path dir_;
};

// A copied file reference shows the image file it names; with masking on the reference's
// text is kept (the record is only unscanned), so the preview is allowed.
TEST_F(ReferencedFile, GivesThePreviewOfTheImageFileItNames) {
  // The extension is in capitals, and the preview is expected all the same.
  const std::string image = write("picture.PNG", png());
  // This file has an image name but holds plain text, so the name alone must not yield a preview.
  const std::string text = write("notes.png", {'n', 'o', 't', 'e', 's'});
  const ClipboardRecord record = record_of({{text_rep("public.file-url", text)},
                                            {text_rep("public.file-url", image)},
                                            {rep("public.png", png())}});

  const contracts::EntryDetail detail = project_detail(1, context_of(1), record, true, false, false).value();
  ASSERT_EQ(detail.representations.size(), 3u);
  EXPECT_EQ(detail.entry.kind, EntryKind::Files);
  EXPECT_EQ(detail.entry.protection, EntryProtection::Unscanned);
  EXPECT_FALSE(detail.representations[0].image_data_url.has_value());
  // The reference stays readable even though its file gives no picture.
  EXPECT_EQ(detail.representations[0].text, text);
  EXPECT_TRUE(detail.representations[1].image_data_url.has_value());
  // The flag tells the view that the picture was read from the named file and was not part of the
  // copied data.
  EXPECT_TRUE(detail.representations[1].referenced_file_preview);
  EXPECT_FALSE(detail.representations[2].image_data_url.has_value());  // one preview per entry
}

// One detail's preview work is bounded: it ends after eight images that fail to decode or two
// seconds of decoding, whichever comes first. Bytes without an image signature are passed over
// at no cost; a picture within the budget is still shown.
TEST(ProjectDetail, PreviewWorkEndsAfterEightFailuresOrTwoSeconds) {
  const fixtures::Bytes broken = {0xFF, 0xD8, 0xFF, 0xE0, 'n', 'o', 'p', 'e'};  // a JPEG signature only
  // Texts come first, then the failing images, and the picture last, so the final representation
  // is the one to look at when a row asks whether the picture was shown.
  const auto records = [&](std::size_t failing, std::size_t texts, bool picture) {
    std::vector<std::vector<ClipboardRepresentation>> items;
    for (std::size_t i = 0; i < texts; ++i) items.push_back({text_rep("public.utf8-plain-text", "text")});
    for (std::size_t i = 0; i < failing; ++i) items.push_back({rep("public.jpeg", broken)});
    if (picture) items.push_back({rep("public.png", png())});
    return record_of(std::move(items));
  };
  // The limits are tested before a decoding starts. At 300 ms, six failures make 1.8 s, so a
  // seventh begins and ends at 2.1 s, and no eighth follows. A decoding that started in time may
  // finish late: after a failure of 1.9 s the picture is still decoded, ends at 3.8 s and is
  // shown.
  const struct {
    const char* name;
    ClipboardRecord record;
    std::uint32_t cost_ms;  // of each decoding
    // The picture's own decoding is counted too: seven failures and a picture make eight, while
    // after eight failures the picture is not tried.
    int decodings;
    bool shown;
  } rows[] = {
      {"quick failures: eight", records(12, 0, false), 0, 8, false},
      {"slow failures: until 2 s went into them", records(12, 0, false), 300, 7, false},
      {"2 s reached exactly with the eighth", records(12, 0, false), 250, 8, false},
      {"a picture after seven failures", records(7, 0, true), 0, 8, true},
      {"a picture after eight failures", records(8, 0, true), 0, 8, false},
      {"a picture after 1.9 s", records(1, 0, true), 1900, 2, true},
      {"a picture after any number of texts", records(0, 300, true), 0, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The time starts away from zero, so the two seconds have to be measured from the start of the
    // work and not read off the clock directly.
    core::MonotonicTime now{100, 0};
    int decodings = 0;
    DetailWork work;
    work.clock = [&] { return now; };
    // Time moves only inside this callback, so the test needs no waiting and whatever is passed
    // over without decoding costs nothing.
    work.preview = [&](std::span<const std::uint8_t> bytes) {
      ++decodings;
      now = *core::checked_add(now, {0, row.cost_ms * 1'000'000});
      // The real decoder runs behind the counter, so the broken images fail and the picture
      // succeeds on their own content.
      return image_preview_bytes(bytes);
    };
    const auto detail = project_detail(1, context_of(1), row.record, false, false, false, work);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(decodings, row.decodings);
    EXPECT_EQ(detail->representations.back().image_data_url.has_value(), row.shown);
  }
}

// A cancelled projection is asked before every representation and ends with no view.
TEST(ProjectDetail, CancelledBetweenRepresentationsGivesNothing) {
  const ClipboardRecord record =
      record_of({{text_rep("public.utf8-plain-text", "a"), text_rep("public.html", "b")},
                 {text_rep("public.text", "c")}});
  // Three representations give three questions. Cancelling at the fourth therefore never happens,
  // and that round is the one that yields a complete view.
  for (int cancelled_at = 1; cancelled_at <= 4; ++cancelled_at) {
    SCOPED_TRACE(cancelled_at);
    int asked = 0;
    DetailWork work;
    // The answer is true for one question only. If the projection ignored it and went on, the next
    // answer would be false and a view would come out.
    work.cancelled = [&] { return ++asked == cancelled_at; };
    const auto detail = project_detail(1, context_of(1), record, false, false, false, work);
    EXPECT_EQ(detail.has_value(), cancelled_at == 4);
    // The projection stops at the first true answer, and it asks nothing more after the last
    // representation: 1, 2, 3 and again 3 questions.
    EXPECT_EQ(asked, std::min(cancelled_at, 3));
  }
}

}  // namespace
}  // namespace tarnwick::vault_runtime
