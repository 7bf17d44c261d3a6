// End to end on a private Xvfb: another program's copy, made while the vault is locked, is
// stored by the capture thread through the real X11 clipboard into the real vault, sealed, and
// opens with the device key once the vault is unlocked.
#include "adapters/crypto/hpke_crypto.h"
#include "core/domain/clipboard_record.h"
#include "platform/pasteboard/linux/x11_pasteboard.h"
#include "testing/xvfb_display.h"
#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::vault_runtime::test {
namespace {

TEST(CaptureX11, CopyWhileLockedIsSealedAndOpensWithTheDeviceKey) {
  tarnwick::testing::XvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.started());
  auto opened = platform::X11Pasteboard::open(xvfb.name());
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::shared_ptr<platform::Pasteboard> board = std::move(opened).value();

  Harness h;
  Services services = h.services();
  services.pasteboard = board;
  auto runtime = VaultRuntime::make(h.vault_dir(), services);
  ASSERT_TRUE(runtime->create(request(/*enable_capture=*/true), nullptr).ok());
  ASSERT_TRUE(runtime->lock().ok());
  runtime->start_worker();

  // The capture thread's first pass takes what is there as handled; copy until one is stored.
  std::string copied;
  ASSERT_TRUE(tarnwick::testing::eventually([&] {
    copied = "secret copied while locked " + std::to_string(h.stored_records());
    xvfb.run({"xclip", "-selection", "clipboard", "-i"}, copied, false);
    std::this_thread::sleep_for(kWorkerTick * 2);
    return h.stored_records() > 0;
  }));
  EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);

  auto unlocked = runtime->unlock(nullptr);
  ASSERT_TRUE(unlocked.ok()) << unlocked.error();
  EXPECT_GE(unlocked->entry_count.value_or(0), 1u);
  stop_and_wait(*runtime);
  auto repository = h.repository();
  const auto header = h.header();
  auto contexts = repository.recent(header.vault, 1);
  ASSERT_TRUE(contexts.ok() && contexts->size() == 1);
  auto sealed = repository.load(contexts->front());
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  const std::string_view ciphertext(reinterpret_cast<const char*>(sealed->ciphertext.data()), sealed->ciphertext.size());
  EXPECT_EQ(ciphertext.find("secret copied"), std::string_view::npos) << "stored sealed, not in the clear";

  const auto device_key = h.stored(device_auth::kDeviceService);
  ASSERT_TRUE(device_key);
  auto plaintext = crypto::HpkeCrypto().open(contexts->front(), *sealed, device_key->view());
  ASSERT_TRUE(plaintext.ok()) << plaintext.error();
  auto record = core::ClipboardRecord::decode(plaintext->view());
  ASSERT_TRUE(record.ok()) << record.error();
  ASSERT_EQ(record->items.size(), 1u);
  const auto& text = record->items[0].representations.at(0);
  EXPECT_EQ(text.format.name, "public.utf8-plain-text");
  EXPECT_EQ(std::string(text.data.begin(), text.data.end()), copied);
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
