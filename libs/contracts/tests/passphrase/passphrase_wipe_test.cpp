// The passphrases of create_vault leave no plain copy in memory the program frees.
//
// This program replaces the global allocation functions: while a test watches, every block
// is searched for the start of the passphrase just before it goes back to the heap. Only
// live blocks are read, never freed ones.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "common/json/reader.h"
#include "contracts/arguments.h"

namespace {

bool g_watching = false;
std::string_view g_needle;
int g_plain_blocks = 0;
const char* volatile g_escape = nullptr;

void inspect(void* p) noexcept {
  if (!g_watching || p == nullptr) return;
  const std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
  if (block.find(g_needle) != std::string_view::npos) ++g_plain_blocks;
}

// Blocks are handed out zeroed, so a block can only hold what was written during its life.
void* zeroed(std::size_t n) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) std::memset(p, 0, malloc_usable_size(p));
  return p;
}

void* allocate(std::size_t n) {
  if (void* p = zeroed(n)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  inspect(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return zeroed(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return zeroed(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace tarnwick::contracts {
namespace {

// Counts the freed blocks that held the start of `secret` while `run` ran.
template <typename F>
int plain_blocks_freed(std::string_view secret, F&& run) {
  g_needle = secret.substr(0, 6);
  g_plain_blocks = 0;
  g_watching = true;
  run();
  g_watching = false;
  return g_plain_blocks;
}

constexpr std::string_view kLong = "Qz7!long-passphrase-for-the-new-vault";
constexpr std::string_view kShort = "Qz7!short";  // fits a string's inline buffer

TEST(PassphraseWipe, TheWatchSeesAPlainStringFreed) {
  EXPECT_EQ(plain_blocks_freed(kLong,
                               [] {
                                 std::string plain(kLong);
                                 g_escape = plain.data();  // keeps the allocation from being elided
                               }),
            1);
}

TEST(PassphraseWipe, ReadingARequestFreesNoBlockHoldingThePassphrase) {
  const std::string cases[] = {
      R"({"request":{"password":")" + std::string(kLong) + R"(","confirmation":")" + std::string(kLong) +
          R"(","enableCapture":true}})",
      R"({"request":[")" + std::string(kShort) + R"(",")" + std::string(kShort) + R"(",false]})",
      // Rejected after the passphrases were read.
      R"({"request":{"password":")" + std::string(kLong) + R"(","confirmation":")" + std::string(kLong) +
          R"(","enableCapture":"yes"}})",
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args);
    const std::string_view secret = args.find(kLong) != std::string::npos ? kLong : kShort;
    bool read = false;
    EXPECT_EQ(plain_blocks_freed(secret,
                                 [&] {
                                   const auto got = from_command<CreateVaultRequest>("create_vault", args);
                                   read = got.ok() && got.value().password.view() == secret;
                                 }),
              0);
    EXPECT_EQ(read, args.find("\"yes\"") == std::string::npos);
  }
}

// Keeps where the last string value was delivered, to look at that buffer again while the
// reader still owns it.
class LastString final : public json::Handler {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool integer(std::optional<std::uint64_t>, std::optional<std::int64_t>, std::string_view) override {
    return true;
  }
  bool floating(double, std::string_view) override { return true; }
  bool string(std::string_view value) override {
    last = value;
    return true;
  }
  bool key(std::string_view) override { return true; }
  bool start_object() override { return true; }
  bool end_object() override {
    // The next token is this brace: the reader has not released the buffer.
    still_there = last.size() > 1 && last.substr(1) == kShort.substr(1);
    return true;
  }
  bool start_array() override { return true; }
  bool end_array() override { return true; }

  std::string_view last;
  bool still_there = true;
};

TEST(PassphraseWipe, TheReadersCopyOfAShortStringIsClearedOnceDelivered) {
  LastString handler;
  ASSERT_TRUE(json::sax_parse(R"({"password":")" + std::string(kShort) + R"("})", handler).ok());
  EXPECT_EQ(handler.last.size(), kShort.size());
  EXPECT_FALSE(handler.still_there);
}

}  // namespace
}  // namespace tarnwick::contracts
