// The runtime's identifiers and capture time: vault ids, entry ids and grant bytes are 16
// random bytes written as 32 lower-case hexadecimal digits; captured-at times are wall-clock
// milliseconds since the Unix epoch.
#pragma once

#include "adapters/identifiers/identifiers.h"

namespace tarnwick::vault_runtime {

// random_id(): 16 bytes from the system's source, or RandomUnavailable (no partial id).
using identifiers::random_id;
// id_string(bytes): 32 lower-case hexadecimal digits.
using identifiers::id_string;
// parse_id(text): exactly 32 hexadecimal digits of either case, else InvalidRecord.
using identifiers::parse_id;
// captured_at(): milliseconds since the Unix epoch, 0 before it, saturated.
using identifiers::captured_at;

}  // namespace tarnwick::vault_runtime
