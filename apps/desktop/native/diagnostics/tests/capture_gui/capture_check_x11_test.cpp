// The capture check on a private selection of a private Xvfb, beside a general clipboard
// that must not change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapters/tests/support/temp_dir.h"
#include "diagnostics/capture_check.h"
#include "platform/pasteboard/linux/x11_pasteboard.h"
#include "testing/xvfb_display.h"

namespace tarnwick::capture_probe {
namespace {

// The general clipboard and the check's boards share one X display, so a stray write to the wrong
// selection could reach the user's text.
TEST(CaptureCheckX11, PassesOnAPrivateSelectionAndLeavesTheClipboardAlone) {
  testing::XvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.started());
  auto general = platform::X11Pasteboard::open(xvfb.name());
  ASSERT_TRUE(general.ok()) << general.error();
  const std::string_view copied = "copied by the user";
  platform::PasteboardItem item;
  item.entries.push_back({"public.utf8-plain-text", SecretBytes(copied.begin(), copied.end())});
  ASSERT_TRUE((*general)->write({item}));
  // Read after the write, so the comparison at the end covers only what happens while the check
  // runs.
  const std::int64_t count = (*general)->change_count();

  adapters_testing::TempDir dir;
  const CaptureEnvironment env{.private_pasteboard =
                                   [&]() -> Result<std::unique_ptr<platform::Pasteboard>, std::string> {
                                     // Opened on demand inside the check. A failure to open is
                                     // handed back as the error text, so the check can report it
                                     // instead of running without a board.
                                     auto board = platform::X11Pasteboard::open_private(xvfb.name());
                                     if (!board.ok()) return err(std::move(board).error());
                                     // The factory promises the base type, so ownership of the
                                     // concrete board is converted before it is wrapped in the
                                     // result.
                                     return std::unique_ptr<platform::Pasteboard>(std::move(board).value());
                                   },
                               .random = system_random(),
                               .testruns = dir.path()};
  const auto result = native::run(env);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 9u);

  // The count would also catch a rewrite with the same text, which the byte comparison below
  // cannot see.
  EXPECT_EQ((*general)->change_count(), count);
  const auto still = (*general)->data(0, "public.utf8-plain-text", 1024);
  EXPECT_EQ(std::string(still.bytes.begin(), still.bytes.end()), copied);
}

}  // namespace
}  // namespace tarnwick::capture_probe
