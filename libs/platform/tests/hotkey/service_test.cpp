// The service's own rules, on the memory backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/hotkey/memory/memory_hotkey_service.h"

namespace tarnwick::platform {
namespace {

// Takes the value without checking for an error, so pass only texts that parse.
HotKey key(const char* text) { return parse_accelerator(text).value(); }

TEST(HotKeyService, HoldsEachCombinationOnceAndReleasesOnlyWhatItHolds) {
  MemoryHotKeyService service;
  const HotKey k = key("Ctrl+Shift+K");
  ASSERT_TRUE(service.register_hot_key(k).ok());
  EXPECT_TRUE(service.is_registered(k));
  auto twice = service.register_hot_key(k);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "The shortcut shift+control+KeyK is already registered.");

  auto unknown = service.unregister(key("Ctrl+Shift+L"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "The shortcut shift+control+KeyL is not registered.");

  // A refusal of the system leaves the state as it was.
  service.fail_next_unregister("refused");
  // The system's own error text is passed on unchanged.
  EXPECT_EQ(service.unregister(k).error(), "refused");
  EXPECT_TRUE(service.is_registered(k));
  service.fail_next_register("taken");
  EXPECT_EQ(service.register_hot_key(key("Ctrl+Shift+M")).error(), "taken");
  EXPECT_FALSE(service.is_registered(key("Ctrl+Shift+M")));

  ASSERT_TRUE(service.unregister(k).ok());
  EXPECT_FALSE(service.is_registered(k));
  using Kind = MemoryHotKeyService::Call::Kind;
  // The second registration of K and the release of L are missing because the service turned them
  // down itself. The two refused requests do appear, since they got as far as the backend.
  EXPECT_EQ(service.calls(), (std::vector<MemoryHotKeyService::Call>{{Kind::Register, k},
                                                                     {Kind::Unregister, k},
                                                                     {Kind::Register, key("Ctrl+Shift+M")},
                                                                     {Kind::Unregister, k}}));
}

// A new subscription replaces the handler at once. The press while the first was current reaches
// only the first, the release reaches only the second, and the last press, after both are gone,
// reaches neither.
TEST(HotKeyService, DeliversOnlyHeldCombinationsToTheCurrentHandler) {
  MemoryHotKeyService service;
  const HotKey k = key("Ctrl+Shift+K");
  std::vector<std::pair<std::uint32_t, HotKeyState>> first, second;
  // The returned subscription has to be kept, because resetting it removes the handler.
  auto old = service.subscribe([&](const HotKey& h, HotKeyState s) { first.emplace_back(h.id(), s); });
  service.press(k);  // not registered: nothing
  ASSERT_TRUE(service.register_hot_key(k).ok());
  service.press(k);
  auto current = service.subscribe([&](const HotKey& h, HotKeyState s) { second.emplace_back(h.id(), s); });
  old.reset();  // the older subscription going away leaves the newer handler in place
  service.release(k);
  current.reset();
  service.press(k);
  EXPECT_EQ(first, (std::vector<std::pair<std::uint32_t, HotKeyState>>{{k.id(), HotKeyState::Pressed}}));
  EXPECT_EQ(second, (std::vector<std::pair<std::uint32_t, HotKeyState>>{{k.id(), HotKeyState::Released}}));
}

TEST(HotKeyService, RemovingTheHandlerWaitsForACallInProgress) {
  MemoryHotKeyService service;
  const HotKey k = key("Ctrl+Shift+K");
  ASSERT_TRUE(service.register_hot_key(k).ok());
  // Atomic because the handler sets them on the pressing thread while the test reads them here.
  std::atomic<bool> inside{false}, finished{false};
  auto subscription = service.subscribe([&](const HotKey&, HotKeyState) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  // Pressing on a second thread lets this one remove the subscription while the handler is still
  // running.
  std::thread presser([&] { service.press(k); });
  while (!inside) std::this_thread::yield();
  // The handler has entered and sleeps for 100 ms, so a reset that returned without waiting would
  // find finished still false. The wait matters because the handler uses variables of this frame.
  subscription.reset();
  EXPECT_TRUE(finished);
  presser.join();
}

}  // namespace
}  // namespace tarnwick::platform
