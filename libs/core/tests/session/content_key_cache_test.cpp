/*
 * Checks a cache that hands back a content key only while a sealed record's identity, revision,
 * nonce and envelopes still match. Each test fills a fresh cache with records from sealed(), looks
 * them up through found() and compares plain byte vectors. Together they cover which fields a
 * lookup compares, what replacing, erasing and clearing leave behind, and which entry goes when
 * the cache is full.
 */
#include "core/application/content_key_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::core {
namespace {

// The object number is split low byte first, so sealed(300) gets 0x2c and 0x01 and numbers above
// 255 still give distinct records. Everything else is constant, so two calls with one number give
// equal records.
SealedRecord sealed(std::uint16_t object) {
  SealedRecord r;
  r.vault_id[0] = 0x5a;
  r.object_id[0] = static_cast<std::uint8_t>(object);
  r.object_id[1] = static_cast<std::uint8_t>(object >> 8);
  r.revision = 1;
  r.nonce.fill(0x0b);
  r.ciphertext.assign(40, 0xc1);
  r.envelopes[0] = {RecipientRole::Device, {0xd1}, {0xe1}, std::vector<std::uint8_t>(48, 0xf1)};
  r.envelopes[1] = {RecipientRole::Recovery, {0xd2}, {0xe2}, std::vector<std::uint8_t>(48, 0xf2)};
  return r;
}

std::vector<std::uint8_t> key(std::uint8_t fill) { return std::vector<std::uint8_t>(32, fill); }

std::optional<std::vector<std::uint8_t>> found(const ContentKeyCache& cache, const SealedRecord& record) {
  const auto kept = cache.find(record);
  if (!kept) return std::nullopt;
  return std::vector<std::uint8_t>(kept->view().begin(), kept->view().end());
}

TEST(ContentKeyCache, AKeyServesOnlyTheSealedBytesItCameFrom) {
  ContentKeyCache cache;
  cache.insert(sealed(1), key(7));
  EXPECT_EQ(found(cache, sealed(1)), key(7));
  EXPECT_EQ(found(cache, sealed(2)), std::nullopt);

  // The ciphertext is not compared: decryption under the key authenticates it.
  SealedRecord other_content = sealed(1);
  other_content.ciphertext.assign(20, 0);
  EXPECT_EQ(found(cache, other_content), key(7));

  // Each change touches one field of an otherwise equal record. Index 47 is the last byte of a
  // 48-byte sealed key, so a comparison that stopped short of the end would be caught.
  const std::vector<std::function<void(SealedRecord&)>> changes = {
      [](SealedRecord& r) { r.nonce[11] ^= 1; },
      [](SealedRecord& r) { r.revision = 2; },
      [](SealedRecord& r) { r.envelopes[0].recipient_id[31] ^= 1; },
      [](SealedRecord& r) { r.envelopes[0].encapsulated_key[0] ^= 1; },
      [](SealedRecord& r) { r.envelopes[0].sealed_key[47] ^= 1; },
      [](SealedRecord& r) { r.envelopes[1].encapsulated_key[5] ^= 1; },
      [](SealedRecord& r) { r.envelopes[1].sealed_key.pop_back(); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    SealedRecord changed = sealed(1);
    changes[i](changed);
    EXPECT_EQ(found(cache, changed), std::nullopt);
  }
}

TEST(ContentKeyCache, ReplacesErasesAndClears) {
  ContentKeyCache cache;
  cache.insert(sealed(1), key(7));
  // The same record again: key 8 takes the place of key 7, so three inserts leave two entries.
  cache.insert(sealed(1), key(8));
  cache.insert(sealed(2), key(9));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(found(cache, sealed(1)), key(8));

  cache.erase(sealed(1).context());
  EXPECT_EQ(found(cache, sealed(1)), std::nullopt);
  EXPECT_EQ(found(cache, sealed(2)), key(9));
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(found(cache, sealed(2)), std::nullopt);

  // Neither a key of another length nor a record of an invalid shape is kept.
  cache.insert(sealed(3), std::vector<std::uint8_t>(31, 1));
  SealedRecord invalid = sealed(4);
  invalid.revision = 0;
  cache.insert(invalid, key(1));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ContentKeyCache, PastItsCapacityTheOldestKeyMakesRoom) {
  ContentKeyCache cache;
  // The bound is inclusive, so kCapacity + 1 distinct records go in and one, record 0, has to
  // leave. Taking i % 251 keeps the fill within a byte and gives neighbouring records different
  // keys.
  for (std::uint16_t i = 0; i <= ContentKeyCache::kCapacity; ++i) cache.insert(sealed(i), key(i % 251));
  EXPECT_EQ(cache.size(), ContentKeyCache::kCapacity);
  EXPECT_EQ(found(cache, sealed(0)), std::nullopt);
  EXPECT_EQ(found(cache, sealed(1)), key(1));
  EXPECT_EQ(found(cache, sealed(ContentKeyCache::kCapacity)), key(ContentKeyCache::kCapacity % 251));
}

}  // namespace
}  // namespace tarnwick::core
