/*
 * Clears memory with OPENSSL_cleanse, which the optimiser does not drop; null or empty ranges are
 * skipped.
 */
#include "common/secret.h"

#include <openssl/crypto.h>

namespace tarnwick {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace tarnwick
