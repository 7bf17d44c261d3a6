// Record sealing and opening against the X25519 exchange each envelope rests on, and one
// recovery-key derivation.
//
// Opening costs one X25519 public-key computation (parsing the private key, needed for the
// recipient id and the KEM context) and one X25519 exchange, like a bare exchange from raw
// keys; the rest (five HKDF steps, two SHA-256, two AES-GCM passes) should add little on
// small records. Compare on one run, interleaved:
//   crypto_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/crypto/hpke_crypto.h"
#include "adapters/recovery/argon2_recovery.h"

namespace {

using tarnwick::crypto::HpkeCrypto;

struct Vault {
  HpkeCrypto crypto;
  HpkeCrypto::KeyPair device = crypto.generate_keypair().value();
  HpkeCrypto::KeyPair recovery = crypto.generate_keypair().value();
  tarnwick::core::RecipientKeys keys{device.public_key, recovery.public_key};
  tarnwick::core::RecordContext context{{1}, {2}, 1, 0};
};

void BM_Seal(benchmark::State& state) {
  Vault vault;
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x61);
  for (auto _ : state) {
    auto sealed = vault.crypto.seal(vault.context, plaintext, vault.keys);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(1024)->Arg(256 * 1024);

void BM_Open(benchmark::State& state) {
  Vault vault;
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x61);
  const auto sealed = vault.crypto.seal(vault.context, plaintext, vault.keys).value();
  for (auto _ : state) {
    auto opened = vault.crypto.open(vault.context, sealed, vault.device.private_key);
    if (!opened.ok()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Open)->Arg(1024)->Arg(256 * 1024);

// One X25519 exchange of two parsed keys into `secret`.
void derive(benchmark::State& state, EVP_PKEY* key, EVP_PKEY* other, std::uint8_t (&secret)[32]) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  std::size_t size = sizeof secret;
  if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer_ex(ctx, other, 0) != 1 ||
      EVP_PKEY_derive(ctx, secret, &size) != 1) {
    state.SkipWithError("derive failed");
  }
  benchmark::DoNotOptimize(secret);
  EVP_PKEY_CTX_free(ctx);
}

// One X25519 exchange from raw 32-byte keys, as any caller holding raw keys must do it with
// OpenSSL: parse the private key (which computes its public key), parse the peer, derive.
void BM_X25519Derive(benchmark::State& state) {
  Vault vault;
  const auto& own = vault.device.private_key;
  const auto& peer = vault.recovery.public_key;
  std::uint8_t secret[32];
  for (auto _ : state) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, own.data(), own.size());
    EVP_PKEY* other = EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer.data(), peer.size());
    derive(state, key, other, secret);
    EVP_PKEY_free(other);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_X25519Derive);

// The exchange alone, with both keys parsed beforehand: the floor of any X25519 use.
void BM_X25519DeriveParsedKeys(benchmark::State& state) {
  Vault vault;
  const auto& own = vault.device.private_key;
  const auto& peer = vault.recovery.public_key;
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, own.data(), own.size());
  EVP_PKEY* other = EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer.data(), peer.size());
  std::uint8_t secret[32];
  for (auto _ : state) {
    derive(state, key, other, secret);
  }
  EVP_PKEY_free(other);
  EVP_PKEY_free(key);
}
BENCHMARK(BM_X25519DeriveParsedKeys);

// Parsing a raw private key, which computes its public key: in OpenSSL 3.0 a full ladder,
// about as costly as the exchange itself. Opening pays it once.
void BM_X25519PublicKey(benchmark::State& state) {
  Vault vault;
  const auto& own = vault.device.private_key;
  for (auto _ : state) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, own.data(), own.size());
    if (key == nullptr) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_X25519PublicKey);

// One passphrase-to-key derivation: Argon2id over 64 MiB, 3 passes, 4 lanes.
void BM_RecoveryDerivation(benchmark::State& state) {
  tarnwick::core::RecoveryProfile profile;
  profile.salt.fill(0x5a);
  const std::string_view passphrase = "correct horse battery staple";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(passphrase.data()),
                                            passphrase.size());
  for (auto _ : state) {
    auto key = tarnwick::recovery::key(profile, bytes);
    if (!key.ok()) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_RecoveryDerivation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
