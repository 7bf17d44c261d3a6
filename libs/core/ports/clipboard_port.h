// The system clipboard as the capture writer reads it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/secret.h"
#include "core/domain/clipboard_record.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

//   revision()  -> the change counter; it changes whenever the content changes, and equal
//                  values mean the same content.
//   formats()   -> one list of formats per item, in pasteboard order (empty for an empty
//                  clipboard).
//   read(item, format, limit) -> the bytes of one representation (item counted from 0), never
//                  more than `limit` (RecordTooLarge instead); ClipboardChanged when the item
//                  is gone; ClipboardProviderUnavailable(item + 1, format name) when the
//                  content's provider supplied nothing.
//   check_access() -> ClipboardAccessDenied when the user denied clipboard access.
template <typename P>
concept ClipboardPort = requires(P& port, std::size_t item, const ClipboardFormat& format,
                                 std::size_t limit) {
  { port.revision() } -> std::same_as<Result<std::uint64_t>>;
  { port.formats() } -> std::same_as<Result<std::vector<std::vector<ClipboardFormat>>>>;
  { port.read(item, format, limit) } -> std::same_as<Result<SecretBytes>>;
  { port.check_access() } -> std::same_as<Result<void>>;
};

}  // namespace tarnwick::core
