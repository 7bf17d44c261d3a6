// The X11 clipboard against a private Xvfb and another program (xclip) on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "platform/pasteboard/linux/x11_pasteboard.h"
#include "platform/x11/error_trap.h"
#include "testing/foreign_clipboard_owner.h"
#include "testing/xvfb_display.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::eventually;
using ::testing::Contains;

std::string text(const SecretBytes& bytes) { return {bytes.begin(), bytes.end()}; }
SecretBytes bytes(std::string_view s) { return SecretBytes(s.begin(), s.end()); }

// Binary data larger than one X request, so it travels incrementally.
std::string blob(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return out;
}

class X11PasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start";
    auto opened = X11Pasteboard::open(xvfb.name());
    ASSERT_TRUE(opened.ok()) << opened.error();
    board = std::move(opened).value();
  }
  std::unique_ptr<X11Pasteboard> second_board() {
    auto opened = X11Pasteboard::open(xvfb.name());
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? std::move(opened).value() : nullptr;
  }
  void xclip_in(const std::string& data, const std::string& target = {}) {
    std::vector<std::string> args = {"xclip", "-selection", "clipboard", "-i"};
    if (!target.empty()) args.insert(args.end(), {"-t", target});
    const std::int64_t before = board->change_count();
    ASSERT_EQ(xvfb.run(args, data, /*capture=*/false).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return board->change_count() > before; }));
  }
  std::string xclip_out(const std::string& target) {
    return xvfb.run({"xclip", "-selection", "clipboard", "-o", "-t", target}).output;
  }

  tarnwick::testing::XvfbDisplay xvfb;
  std::unique_ptr<X11Pasteboard> board;
};

TEST_F(X11PasteboardTest, ReadsTextAnotherProgramCopied) {
  EXPECT_TRUE(board->types().empty());
  xclip_in("grüße, world");
  const std::int64_t count = board->change_count();
  EXPECT_EQ(board->types(), (std::vector<std::vector<std::string>>{{"public.utf8-plain-text"}}));
  auto data = board->data(0, "public.utf8-plain-text", 1000);
  ASSERT_EQ(data.state, PasteboardData::State::ok);
  EXPECT_EQ(text(data.bytes), "grüße, world");
  EXPECT_EQ(board->data(0, "public.png", 1000).state, PasteboardData::State::absent);
  EXPECT_EQ(board->data(0, "public.utf8-plain-text", 5).state, PasteboardData::State::too_large);
  // Reading is no change; the next copy is.
  EXPECT_EQ(board->change_count(), count);
  xclip_in("again");
  EXPECT_GT(board->change_count(), count);
}

TEST_F(X11PasteboardTest, AnOwnerThatNeverAnswersIsNotAnEmptyClipboard) {
  // Another client takes the clipboard and then never serves a request.
  Display* silent = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(silent, nullptr);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  const std::int64_t before = board->change_count();
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);
  ASSERT_TRUE(eventually([&] { return board->change_count() > before; }));

  // One item that offers nothing: the snapshot is refused and retried, not marked handled.
  EXPECT_EQ(board->types(), (std::vector<std::vector<std::string>>{{}}));
  XCloseDisplay(silent);
  // The owner is gone: now the clipboard really is empty.
  ASSERT_TRUE(eventually([&] { return board->types().empty(); }));
}

// Closing the board, as the program does when it quits, ends a read that waits for an owner
// that never answers at once instead of after the owner's silence allowance.
TEST_F(X11PasteboardTest, ClosingEndsAReadWaitingForAStalledOwner) {
  using Owner = tarnwick::testing::ForeignClipboardOwner;
  Owner owner(xvfb.name(), Owner::Behaviour::never_answers);
  const std::int64_t before = board->change_count();
  ASSERT_TRUE(owner.take());
  ASSERT_TRUE(eventually([&] { return board->change_count() > before; }));

  auto reading = std::async(std::launch::async, [&] { return board->types(); });
  ASSERT_TRUE(owner.wait_for_request(std::chrono::seconds(30)));
  const auto asked = std::chrono::steady_clock::now();
  board->close();
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // As from any owner that does not answer: one item that offers nothing, retried later.
  EXPECT_EQ(reading.get(), (std::vector<std::vector<std::string>>{{}}));
  EXPECT_LT(took, std::chrono::seconds(2)) << "the owner's silence allowance is 5 s";
  EXPECT_EQ(board->change_count(), -1) << "a closed board answers nothing";
}

// An owner that keeps sending an incremental transfer forever: the read is cut off at the
// transfer deadline and answers nothing (capture then retries with its back-off); the next copy
// reads as usual, with nothing of the endless transfer in it.
TEST_F(X11PasteboardTest, AnEndlessIncrementalTransferIsCutOffAtItsDeadline) {
  using Owner = tarnwick::testing::ForeignClipboardOwner;
  Display* owner_connection = nullptr;
  {
    Owner owner(xvfb.name(), Owner::Behaviour::sends_forever);
    owner_connection = owner.connection();
    ASSERT_NE(owner_connection, nullptr);
    // Its chunks for a window that was given up fail; those errors are the owner's own.
    x11::register_connection(owner_connection);
    const std::int64_t before = board->change_count();
    ASSERT_TRUE(owner.take());
    ASSERT_TRUE(eventually([&] { return board->change_count() > before; }));
    EXPECT_EQ(board->types(), (std::vector<std::vector<std::string>>{{"public.png"}}));

    const auto started = std::chrono::steady_clock::now();
    const auto data = board->data(0, "public.png", 64 * 1024 * 1024);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(data.state, PasteboardData::State::absent);
    EXPECT_GE(took, kTransferDeadline);
    // Cut off by that deadline and no other: the read notices it as it waits for the next chunk,
    // and a busy machine takes each chunk slowly (two busy cores went 4 s past it).
    EXPECT_LT(took, 2 * kTransferDeadline);
    EXPECT_GT(owner.chunks_sent(), 100u) << "the owner kept sending until the end";

    xclip_in("after the endless transfer");
    EXPECT_EQ(board->types(), (std::vector<std::vector<std::string>>{{"public.utf8-plain-text"}}));
    const auto text_data = board->data(0, "public.utf8-plain-text", 1000);
    ASSERT_EQ(text_data.state, PasteboardData::State::ok);
    EXPECT_EQ(text(text_data.bytes), "after the endless transfer");
  }
  x11::unregister_connection(owner_connection);
}

TEST_F(X11PasteboardTest, ReadsALargeImageIncrementally) {
  const std::string png = blob(900 * 1024);
  xclip_in(png, "image/png");
  EXPECT_EQ(board->types(), (std::vector<std::vector<std::string>>{{"public.png"}}));
  auto data = board->data(0, "public.png", png.size());
  ASSERT_EQ(data.state, PasteboardData::State::ok);
  EXPECT_TRUE(text(data.bytes) == png);
  EXPECT_EQ(board->data(0, "public.png", png.size() - 1).state, PasteboardData::State::too_large);
  // The transfer abandoned at the limit leaves nothing behind for the next one.
  auto again = board->data(0, "public.png", png.size());
  ASSERT_EQ(again.state, PasteboardData::State::ok);
  EXPECT_EQ(again.bytes.size(), png.size());
}

TEST_F(X11PasteboardTest, AnotherProgramReadsWhatWeWrite) {
  const std::int64_t before = board->change_count();
  const std::string png = blob(700 * 1024);
  PasteboardItem item;
  item.entries.push_back({"public.utf8-plain-text", bytes("copied back")});
  item.entries.push_back({"public.png", bytes(png)});
  item.entries.push_back({"org.nspasteboard.AutoGeneratedType", {}});
  ASSERT_TRUE(board->write({item}));
  EXPECT_GT(board->change_count(), before);

  const std::string targets = xclip_out("TARGETS");
  for (const char* target : {"UTF8_STRING", "image/png", "org.nspasteboard.AutoGeneratedType"}) {
    EXPECT_NE(targets.find(target), std::string::npos) << target << " not in " << targets;
  }
  EXPECT_EQ(xclip_out("UTF8_STRING"), "copied back");
  EXPECT_TRUE(xclip_out("image/png") == png);
}

TEST_F(X11PasteboardTest, AnotherConnectionSeesOurItemsAndMarkers) {
  auto other = second_board();
  ASSERT_TRUE(other);
  const std::int64_t before = other->change_count();
  PasteboardItem first, second;
  first.entries.push_back({"public.file-url", bytes("file:///pictures/a.png")});
  first.entries.push_back({"public.utf8-plain-text", bytes("a.png")});
  first.entries.push_back({"org.nspasteboard.AutoGeneratedType", {}});
  first.entries.push_back({"org.nspasteboard.ConcealedType", {}});
  second.entries.push_back({"public.file-url", bytes("file:///pictures/b.png")});
  ASSERT_TRUE(board->write({first, second}));

  ASSERT_TRUE(eventually([&] { return other->change_count() > before; }));
  const auto types = other->types();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0], (std::vector<std::string>{"public.file-url", "public.utf8-plain-text",
                                                "org.nspasteboard.AutoGeneratedType",
                                                "org.nspasteboard.ConcealedType"}));
  EXPECT_EQ(types[1], (std::vector<std::string>{"public.file-url"}));
  EXPECT_EQ(text(other->data(1, "public.file-url", 100).bytes), "file:///pictures/b.png");
  EXPECT_EQ(other->data(0, "org.nspasteboard.AutoGeneratedType", 100).state, PasteboardData::State::ok);
  EXPECT_EQ(other->data(2, "public.file-url", 100).state, PasteboardData::State::absent);
}

TEST_F(X11PasteboardTest, ClearingLeavesNoItems) {
  xclip_in("something");
  ASSERT_EQ(board->item_count(), 1u);
  const std::int64_t before = board->change_count();
  ASSERT_TRUE(board->clear());
  EXPECT_GT(board->change_count(), before);
  EXPECT_EQ(board->item_count(), 0u);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "");
}

TEST_F(X11PasteboardTest, APrivateBoardIsSeparateFromTheClipboard) {
  xclip_in("public");
  auto opened = X11Pasteboard::open_private(xvfb.name());
  ASSERT_TRUE(opened.ok());
  auto& secret = *opened.value();
  EXPECT_NE(secret.selection_name(), "CLIPBOARD");
  EXPECT_TRUE(secret.types().empty());
  const std::int64_t count = board->change_count();
  PasteboardItem item;
  item.entries.push_back({"public.utf8-plain-text", bytes("private")});
  ASSERT_TRUE(secret.write({item}));
  EXPECT_EQ(text(secret.data(0, "public.utf8-plain-text", 100).bytes), "private");
  EXPECT_EQ(board->change_count(), count);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "public");
}

}  // namespace
}  // namespace tarnwick::platform
