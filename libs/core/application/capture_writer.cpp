/*
 * Decides whether a clipboard format is excluded: only MacosPasteboard formats can be, by a name
 * in kExcludedTypes.
 */
#include "core/application/capture_writer.h"

namespace tarnwick::core::capture {

bool is_excluded_format(const ClipboardFormat& format) noexcept {
  if (format.namespace_ != ClipboardNamespace::MacosPasteboard) return false;
  for (const auto name : kExcludedTypes) {
    if (format.name == name) return true;
  }
  return false;
}

}  // namespace tarnwick::core::capture
