/*
 * Turns a recovery profile into its fixed byte record and back. Encoding checks the fields, writes
 * the part bound to the key wrapping and appends the wrapped key; decoding checks length, tag,
 * version and parameters before it copies the rest. The writer appends in order while the reader
 * uses fixed offsets, so a layout change must touch both.
 */
#include "core/domain/recovery_profile.h"

#include <algorithm>
#include <string_view>

namespace tarnwick::core {

namespace {

using K = VaultError::Kind;

constexpr std::string_view kTag = "TarnwickRecovery";
constexpr std::size_t kTagSize = 17;  // the text and a zero byte

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_be(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  // Has no bounds check of its own and relies on the length test in decode.
  for (int i = 0; i < bytes; ++i) v = (v << 8) | in[at + i];
  return v;
}

template <std::size_t N>
void copy_out(std::span<const std::uint8_t> in, std::size_t at, std::array<std::uint8_t, N>& out) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

bool supported_parameters(std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t parallelism) {
  // Exact match, not a range, so a record cannot choose its own derivation cost.
  return memory_kib == RecoveryProfile::kMemoryKib && iterations == RecoveryProfile::kIterations &&
         parallelism == RecoveryProfile::kParallelism;
}

}  // namespace

Result<void> RecoveryProfile::validate() const {
  if (version != 0) return fail(K::UnsupportedVersion);
  if (!supported_parameters(memory_kib, iterations, parallelism))
    return fail(K::UnsupportedRecoveryParameters);
  return {};
}

std::vector<std::uint8_t> RecoveryProfile::associated_data() const {
  std::vector<std::uint8_t> out;
  out.reserve(kEncodedSize);
  out.insert(out.end(), kTag.begin(), kTag.end());
  // The string_view leaves out the literal's terminator, so the tag's zero byte is added by hand.
  out.push_back(0);
  put_be(out, version, 2);
  out.insert(out.end(), vault_id.begin(), vault_id.end());
  out.insert(out.end(), public_key.begin(), public_key.end());
  put_be(out, memory_kib, 4);
  put_be(out, iterations, 4);
  put_be(out, parallelism, 4);
  out.insert(out.end(), salt.begin(), salt.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  return out;
}

Result<std::vector<std::uint8_t>> RecoveryProfile::encode() const {
  TARNWICK_TRY(validate());
  std::vector<std::uint8_t> out = associated_data();
  out.insert(out.end(), wrapped_key.begin(), wrapped_key.end());
  return out;
}

Result<RecoveryProfile> RecoveryProfile::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kEncodedSize) return fail(K::InvalidRecoveryProfile);
  // The length is already known here, so reading 17 bytes stays in range.
  if (!std::equal(kTag.begin(), kTag.end(), bytes.begin()) || bytes[kTag.size()] != 0) {
    return fail(K::UnsupportedVersion);
  }
  RecoveryProfile p;
  p.version = static_cast<std::uint16_t>(get_be(bytes, kTagSize, 2));
  if (p.version != 0) return fail(K::UnsupportedVersion);
  // Offsets are running sums of the field sizes: 17 + 2 + 16 + 32 = 67 here, and 107 + 48 = 155 at
  // the end.
  p.memory_kib = get_be(bytes, 67, 4);
  p.iterations = get_be(bytes, 71, 4);
  p.parallelism = get_be(bytes, 75, 4);
  if (!supported_parameters(p.memory_kib, p.iterations, p.parallelism)) {
    return fail(K::UnsupportedRecoveryParameters);
  }
  copy_out(bytes, 19, p.vault_id);
  copy_out(bytes, 35, p.public_key);
  copy_out(bytes, 79, p.salt);
  copy_out(bytes, 95, p.nonce);
  copy_out(bytes, 107, p.wrapped_key);
  return p;
}

}  // namespace tarnwick::core
