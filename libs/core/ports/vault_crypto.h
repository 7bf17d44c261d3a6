// Record sealing for the two recipients, and opening with either private key.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "common/secret.h"
#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "core/domain/sealed_record.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

//   public_key(private_key) -> the X25519 public key; InvalidRecord for a malformed key.
//   seal(context, plaintext, keys) -> a new record for that context that passes
//       SealedRecord::validate, envelope 0 for keys.device and 1 for keys.recovery. Needs no
//       private key, so capture works while the vault is locked.
//   open(context, record, private_key) -> the plaintext; IntegrityFailed for a record of
//       another context, a key that is neither recipient, or any tampering.
// Implementations may take the secrets as `const SecretBytes&` or as byte spans.
template <typename C>
concept VaultCrypto = requires(C& crypto, const RecordContext& context, const SecretBytes& secret,
                               const RecipientKeys& keys, const SealedRecord& record) {
  { crypto.public_key(secret) } -> std::same_as<Result<PublicKey>>;
  { crypto.seal(context, secret, keys) } -> std::same_as<Result<SealedRecord>>;
  { crypto.open(context, record, secret) } -> std::same_as<Result<SecretBytes>>;
};

// Opening many records with one private key, in steps that a reader can spread over threads
// and whose middle result it can keep:
//   opening_key(private_key) -> C::OpeningKey, the private key prepared once; InvalidRecord
//       for a malformed key.
//   unwrap(opening_key, context, record) -> the record's content key, with open's checks of the
//       record and of the key's envelope. It reads no content and may run on several threads
//       at once over one opening key.
//   decrypt(content_key, context, record) -> the plaintext; IntegrityFailed unless the content
//       key authenticates the record's content under its context.
// unwrap then decrypt answers what open answers for the same private key.
template <typename C>
concept RecordKeyCrypto = VaultCrypto<C> &&
    requires(const C& crypto, const SecretBytes& secret, const typename C::OpeningKey& key,
             const RecordContext& context, const SealedRecord& record,
             std::span<const std::uint8_t> content_key) {
  { crypto.opening_key(secret) } -> std::same_as<Result<typename C::OpeningKey>>;
  { crypto.unwrap(key, context, record) } -> std::same_as<Result<SecretBytes>>;
  { crypto.decrypt(content_key, context, record) } -> std::same_as<Result<SecretBytes>>;
};

}  // namespace tarnwick::core
