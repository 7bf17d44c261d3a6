// A ClipboardPort whose content a test sets, records every read, and can change mid-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/secret.h"
#include "core/domain/clipboard_record.h"
#include "core/ports/clipboard_port.h"

namespace tarnwick::testing {

class ScriptedClipboard {
 public:
  struct Entry {
    core::ClipboardFormat format;
    // None: the provider supplies no bytes (ClipboardProviderUnavailable on read).
    std::optional<std::vector<std::uint8_t>> data;
  };
  using Item = std::vector<Entry>;

  struct Read {
    std::size_t item;
    core::ClipboardFormat format;
    std::size_t limit;
  };

  // Replaces the content and advances the revision, as a copy by another application does.
  void set_content(std::vector<Item> items);
  // One item with one "public.utf8-plain-text" representation.
  void set_text(std::string_view text);

  core::Result<std::uint64_t> revision();
  core::Result<std::vector<std::vector<core::ClipboardFormat>>> formats();
  // An item index past the content is ClipboardChanged; a format the item lacks, or one whose
  // provider supplies nothing, is ClipboardProviderUnavailable(item + 1, name); more bytes
  // than `limit` is RecordTooLarge.
  core::Result<SecretBytes> read(std::size_t item, const core::ClipboardFormat& format, std::size_t limit);
  core::Result<void> check_access();

  // Runs at the start of every read, before the content is consulted, so a test can change
  // the clipboard in the middle of a snapshot.
  std::function<void(ScriptedClipboard&, const Read&)> before_read;

  // Failures to inject; each stays until reset.
  std::optional<core::VaultError> revision_error;
  std::optional<core::VaultError> formats_error;
  bool access_denied = false;

  const std::vector<Read>& reads() const noexcept { return reads_; }
  std::uint64_t current_revision() const noexcept { return revision_; }

 private:
  std::vector<Item> items_;
  std::uint64_t revision_ = 1;
  std::vector<Read> reads_;
};

static_assert(core::ClipboardPort<ScriptedClipboard>);

}  // namespace tarnwick::testing
