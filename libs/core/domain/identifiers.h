// Fixed-size identities and keys shared by the record, recovery and port types.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick::core {

using VaultId = std::array<std::uint8_t, 16>;
using ObjectId = std::array<std::uint8_t, 16>;
// An X25519 public key.
using PublicKey = std::array<std::uint8_t, 32>;

}  // namespace tarnwick::core
