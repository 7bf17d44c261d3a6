// The clipboard probe and the capture writer over the X11 clipboard of a private Xvfb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapters/clipboard/macos_clipboard_probe.h"
#include "core/application/capture_writer.h"
#include "platform/pasteboard/linux/x11_pasteboard.h"
#include "testing/fixed_identity_pin.h"
#include "testing/matchers.h"
#include "testing/memory_vault_repository.h"
#include "testing/xvfb_display.h"

namespace tarnwick::clipboard {
namespace {

using core::ClipboardNamespace;
using core::VaultError;

// Capture must stop before sealing here; any use of the crypto fails the test.
struct UnusedCrypto {
  // The three members return different Result types; each is built from the one Unexpected value
  // that refused() gives.
  core::Result<core::PublicKey> public_key(const SecretBytes&) { return refused(); }
  core::Result<core::SealedRecord> seal(const core::RecordContext&, const SecretBytes&,
                                        const core::RecipientKeys&) {
    return refused();
  }
  core::Result<SecretBytes> open(const core::RecordContext&, const core::SealedRecord&, const SecretBytes&) {
    return refused();
  }
  // ADD_FAILURE records the failure but does not stop the test, so an error still has to be
  // returned to the caller.
  static Unexpected<VaultError> refused() {
    ADD_FAILURE() << "the snapshot reached the crypto";
    return core::fail(VaultError::Kind::IntegrityFailed);
  }
};
static_assert(core::VaultCrypto<UnusedCrypto>);

// Two separate connections to one display let a test copy through one and observe through the
// other, as two programs would.
class ClipboardProbeX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.started());
    for (auto* board : {&ours, &capture_board}) {
      auto opened = platform::X11Pasteboard::open(xvfb.name());
      ASSERT_TRUE(opened.ok()) << opened.error();
      *board = std::move(opened).value();
    }
  }

  // Members are destroyed in reverse order, so the display has to be declared before the
  // pasteboards: their connections then close while the server object still exists.
  tarnwick::testing::XvfbDisplay xvfb;
  std::unique_ptr<platform::X11Pasteboard> ours, capture_board;
};

// Builds the smallest useful record, one item with one plain text representation; emplace_back()
// returns the new item, which is filled in place.
core::ClipboardRecord text_record(std::string_view text) {
  core::ClipboardRecord record;
  record.items.emplace_back().representations.push_back(
      {{"public.utf8-plain-text", ClipboardNamespace::MacosPasteboard},
       SecretBytes(text.begin(), text.end())});
  return record;
}

TEST_F(ClipboardProbeX11, ReadsAnotherProgramsCopyUnderTheCoreTypeNames) {
  MacosClipboardProbe probe(*capture_board);
  // The revision is taken before xclip runs, so the wait below can tell the new copy from whatever
  // the display held earlier.
  const auto before = probe.revision().value();
  ASSERT_EQ(xvfb.run({"xclip", "-selection", "clipboard", "-i"}, "from xclip", false).exit_code, 0);
  // The copy reaches this connection asynchronously, so the test polls for a higher revision
  // instead of reading at once.
  ASSERT_TRUE(tarnwick::testing::eventually([&] { return probe.revision().value() > before; }));

  auto formats = probe.formats();
  ASSERT_TRUE(formats.ok()) << formats.error();
  const core::ClipboardFormat text{"public.utf8-plain-text", ClipboardNamespace::MacosPasteboard};
  // Equality with the whole nested list also rules out extra items and extra formats, such as X11
  // target names passed through untranslated.
  ASSERT_EQ(*formats, (std::vector<std::vector<core::ClipboardFormat>>{{text}}));
  auto bytes = probe.read(0, text, 100);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "from xclip");
  // The clipboard has only item 0, so index 1 is answered as a clipboard that changed since its
  // formats were listed.
  EXPECT_THAT(probe.read(1, text, 100), tarnwick::testing::IsVaultError(VaultError::Kind::ClipboardChanged));
}

TEST_F(ClipboardProbeX11, OurOwnCopyIsSkippedByCapture) {
  const core::VaultId vault{1};
  core::RecipientKeys keys;
  // Filler bytes are enough for the keys because this capture has to end before anything is
  // sealed.
  keys.device.fill(1);
  keys.recovery.fill(2);
  tarnwick::testing::FixedIdentityPin pin(vault, keys);
  tarnwick::testing::MemoryVaultRepository repository;
  UnusedCrypto crypto;
  MacosClipboardProbe reader(*capture_board);
  // Starting from the current revision leaves the copy below as the change that poll() has to
  // judge.
  core::CaptureWriter writer(vault, keys, reader.revision().value());

  MacosClipboardProbe copier(*ours);
  ASSERT_TRUE(copier.write_generated(text_record("copied from the history")).ok());
  // The wait is on the reader's connection, not the copier's, because that is where the writer
  // will look.
  ASSERT_TRUE(tarnwick::testing::eventually([&] { return reader.revision().value() != 0; }));

  auto outcome = writer.poll(reader, pin, crypto, repository, core::ObjectId{}, 0);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->kind, core::CaptureOutcome::Kind::Excluded);
  // Zero reads shows that the copy was excluded without fetching its content, not read first and
  // then dropped.
  EXPECT_EQ(reader.reads(), 0u);
  EXPECT_TRUE(repository.records().empty());
  // Other programs still read the copy as plain text.
  EXPECT_EQ(xvfb.run({"xclip", "-selection", "clipboard", "-o"}).output, "copied from the history");
}

}  // namespace
}  // namespace tarnwick::clipboard
