/*
 * Serves clipboard content held in memory and lets a test inject failures or swap the content
 * during a read. Setting content replaces the items and advances the revision together, so a
 * caller that compares revisions around its reads notices the swap. The injected errors affect
 * revision, formats and check_access, while read fails only by what the content holds.
 */
#include "testing/scripted_clipboard.h"

#include <utility>

namespace tarnwick::testing {

using core::VaultError;

void ScriptedClipboard::set_content(std::vector<Item> items) {
  items_ = std::move(items);
  ++revision_;
}

void ScriptedClipboard::set_text(std::string_view text) {
  set_content(
      {Item{Entry{core::ClipboardFormat{"public.utf8-plain-text", core::ClipboardNamespace::MacosPasteboard},
                  std::vector<std::uint8_t>(text.begin(), text.end())}}});
}

core::Result<std::uint64_t> ScriptedClipboard::revision() {
  if (revision_error) return core::fail(*revision_error);
  return revision_;
}

core::Result<std::vector<std::vector<core::ClipboardFormat>>> ScriptedClipboard::formats() {
  if (formats_error) return core::fail(*formats_error);
  std::vector<std::vector<core::ClipboardFormat>> out;
  out.reserve(items_.size());
  for (const Item& item : items_) {
    auto& formats = out.emplace_back();
    for (const Entry& entry : item) formats.push_back(entry.format);
  }
  return out;
}

core::Result<SecretBytes> ScriptedClipboard::read(std::size_t item, const core::ClipboardFormat& format,
                                                  std::size_t limit) {
  const Read request{item, format, limit};
  reads_.push_back(request);
  // Must come before the bounds check, since the hook may replace items_. It gets the local
  // request because a nested read could reallocate reads_.
  if (before_read) before_read(*this, request);
  if (item >= items_.size()) return core::fail(VaultError::Kind::ClipboardChanged);
  for (const Entry& entry : items_[item]) {
    if (entry.format != format) continue;
    // Ends the search, so a later entry with the same format is not tried.
    if (!entry.data) break;
    if (entry.data->size() > limit) return core::fail(VaultError::Kind::RecordTooLarge);
    return SecretBytes(std::span<const std::uint8_t>(*entry.data));
  }
  return core::fail(VaultError::clipboard_provider_unavailable(item + 1, format.name));
}

core::Result<void> ScriptedClipboard::check_access() {
  if (access_denied) return core::fail(VaultError::Kind::ClipboardAccessDenied);
  return {};
}

}  // namespace tarnwick::testing
