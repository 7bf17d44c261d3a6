// A clipboard history like a user's, sealed into a real vault database: the fixture that the
// search benchmarks and the sealed-history tests share.
//
// The mix, by share of records: about 60% short texts (20 to 200 bytes), 25% texts of about
// 1 KiB, 8% texts holding a credential, an e-mail address or a card number, 5% source code of 2 to
// 8 KiB and 2% texts of 100 to 300 KiB; in English, German, Turkish and Japanese, with emoji.
// Every record is one plain-text item; some short texts also carry an HTML form of the same text.
// Each record is a function of the seed and its index alone, so a history can be rebuilt or
// extended the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/domain/clipboard_record.h"
#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "core/domain/vault_error.h"

namespace tarnwick::fixtures {

enum class EntryShape : std::uint8_t { ShortText, Paragraph, Sensitive, Code, LargeText };

// Words that appear in the history only where a mask hides them (inside credentials), and one
// that appears nowhere.
inline constexpr std::string_view kMaskedOnlyWord = "hunter";
inline constexpr std::string_view kAbsentWord = "zqxjkv";

struct HistoryOptions {
  std::uint64_t seed = 29;
  // Records older than this many of the newest (counting from the end of `count`) take a short
  // or a paragraph text where the mix would give a large one: a vault of tens of thousands of
  // records stays small on disk, and a search never reads past the newest 5,000.
  std::size_t large_texts_in_newest = static_cast<std::size_t>(-1);
};

// The shape and the record of index `n` (0 is the oldest); the timestamp grows with `n`.
EntryShape shape_of(std::uint64_t seed, std::size_t n);
core::ClipboardRecord record_of(std::uint64_t seed, std::size_t n, bool large_texts = true);
// The object id of record `n`.
core::ObjectId object_id_of(std::uint64_t seed, std::size_t n);

// Seals `count` records (indices 0 to count - 1) for `keys` with the real crypto, on several
// threads, and stores them in the vault database at `database`, which the repository has
// created, oldest first, in one transaction. Revision 1, format version 0, as captures store
// them.
core::Result<void> write_history(const std::filesystem::path& database, const core::VaultId& vault,
                                 const core::RecipientKeys& keys, std::size_t count,
                                 const HistoryOptions& options = {});

}  // namespace tarnwick::fixtures
