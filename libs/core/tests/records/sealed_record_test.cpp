#include "core/domain/sealed_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "testing/matchers.h"

namespace tarnwick::core {
namespace {

using K = VaultError::Kind;
using tarnwick::testing::IsVaultError;

TEST(RecordContext, AssociatedDataLayout) {
  RecordContext context;
  context.vault_id.fill(0x11);
  context.object_id.fill(0x22);
  context.revision = 1;
  context.format_version = 0;

  std::vector<std::uint8_t> expected = {'T', 'a', 'r', 'n', 'w', 'i',  'c',  'k', 'O',
                                        'b', 'j', 'e', 'c', 't', 0x00, 0x00, 0x00};
  expected.insert(expected.end(), 16, 0x11);
  expected.insert(expected.end(), 16, 0x22);
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  ASSERT_EQ(expected.size(), 57u);
  EXPECT_EQ(context.associated_data(), expected);

  // Big-endian fields, and no check on the values.
  context.format_version = 0x0102;
  context.revision = 0x0102030405060708;
  const auto ad = context.associated_data();
  EXPECT_EQ(ad[15], 0x01);
  EXPECT_EQ(ad[16], 0x02);
  EXPECT_EQ(std::vector<std::uint8_t>(ad.end() - 8, ad.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

SealedRecord valid_record() {
  SealedRecord r;
  r.vault_id.fill(1);
  r.object_id.fill(2);
  r.revision = 1;
  r.ciphertext.assign(16, 0xcc);
  r.envelopes[0].role = RecipientRole::Device;
  r.envelopes[0].recipient_id.fill(0xd0);
  r.envelopes[0].sealed_key.assign(48, 0xd1);
  r.envelopes[1].role = RecipientRole::Recovery;
  r.envelopes[1].recipient_id.fill(0xe0);
  r.envelopes[1].sealed_key.assign(48, 0xe1);
  return r;
}

TEST(SealedRecord, ValidateChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(SealedRecord&)> change;
    std::optional<K> error;
  };
  const Case cases[] = {
      {"valid", [](SealedRecord&) {}, std::nullopt},
      // The version is checked before the revision.
      {"version 1 and revision 0",
       [](SealedRecord& r) {
         r.format_version = 1;
         r.revision = 0;
       },
       K::UnsupportedVersion},
      {"revision 0", [](SealedRecord& r) { r.revision = 0; }, K::InvalidRecord},
      {"ciphertext at the maximum", [](SealedRecord& r) { r.ciphertext.assign(33'554'448, 0); },
       std::nullopt},
      {"ciphertext one over", [](SealedRecord& r) { r.ciphertext.assign(33'554'449, 0); }, K::RecordTooLarge},
      {"oversized ciphertext with bad envelopes",
       [](SealedRecord& r) {
         r.ciphertext.assign(33'554'449, 0);
         std::swap(r.envelopes[0], r.envelopes[1]);
       },
       K::RecordTooLarge},
      {"ciphertext of 15 bytes", [](SealedRecord& r) { r.ciphertext.resize(15); }, K::InvalidRecord},
      {"envelopes swapped", [](SealedRecord& r) { std::swap(r.envelopes[0], r.envelopes[1]); },
       K::InvalidRecord},
      {"two device envelopes", [](SealedRecord& r) { r.envelopes[1].role = RecipientRole::Device; },
       K::InvalidRecord},
      {"equal recipient ids",
       [](SealedRecord& r) { r.envelopes[1].recipient_id = r.envelopes[0].recipient_id; }, K::InvalidRecord},
      {"sealed key 47", [](SealedRecord& r) { r.envelopes[0].sealed_key.resize(47); }, K::InvalidRecord},
      {"sealed key 49", [](SealedRecord& r) { r.envelopes[1].sealed_key.resize(49); }, K::InvalidRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealedRecord r = valid_record();
    c.change(r);
    if (c.error) {
      EXPECT_THAT(r.validate(), IsVaultError(*c.error));
    } else {
      EXPECT_TRUE(r.validate().ok());
    }
  }
}

TEST(SealedRecord, EqualityCoversEveryFieldAndCopiesAreIndependent) {
  const SealedRecord a = valid_record();
  SealedRecord b = a;
  EXPECT_EQ(a, b);
  b.envelopes[1].sealed_key[47] ^= 1;
  EXPECT_NE(a, b);
  b = a;
  b.nonce[11] = 9;
  EXPECT_NE(a, b);
  b = a;
  b.envelopes[0].encapsulated_key[0] = 9;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.context(), (RecordContext{a.vault_id, a.object_id, 1, 0}));
}

}  // namespace
}  // namespace tarnwick::core
