// A vault's two public keys, passed together wherever both are needed.
#pragma once

#include "core/domain/identifiers.h"

namespace tarnwick::core {

struct RecipientKeys {
  PublicKey device{};
  PublicKey recovery{};

  friend bool operator==(const RecipientKeys&, const RecipientKeys&) = default;
};

}  // namespace tarnwick::core
