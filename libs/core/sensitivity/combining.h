// Runs of combining marks, bounded and ordered before text is composed.
//
// Composing (Normalization Form C) puts each run of combining marks into canonical order, which
// the normaliser does by insertion: a run of n marks out of order costs n squared steps, and
// clipboard text may hold runs of any length. Detection therefore composes only stream-safe text
// (Unicode's UAX #15: no run exceeds 30 non-starters), which all ordinary text is, and orders each
// run itself first, which changes nothing that composing gives but leaves the normaliser linear
// work. Text past the bound is not composed at all: bounding it (joiners between its marks) would
// change what the rules see and could hide what they find in the text as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/secret.h"

namespace tarnwick::core::sensitivity {

// The longest run of non-starters (characters of a non-zero canonical combining class, counted in
// the compatibility decomposition) that stream-safe text holds.
inline constexpr std::size_t kMaxNonStarters = 30;

// True when `text` is valid UTF-8 and stream-safe: no character makes more than kMaxNonStarters
// non-starters in a row. Ordinary text always is. False also when the normaliser's data cannot be
// loaded.
bool is_stream_safe(std::string_view text);

// Normalization Form C of stream-safe `text`: what detection scans. Borrows `text`
// when it is that already (most text is), else holds a copy that is wiped.
class ComposedText {
 public:
  std::string_view view() const noexcept { return copy_ ? copy_->view() : borrowed_; }

 private:
  friend std::optional<ComposedText> compose_bounded(std::string_view text);
  std::string_view borrowed_;
  std::optional<SecretString> copy_;
};

// Nullopt if `text` is not valid UTF-8, or not stream-safe (composing it could cost the square of
// its length), or if the normaliser fails (its data cannot be loaded, or it cannot allocate).
std::optional<ComposedText> compose_bounded(std::string_view text);

}  // namespace tarnwick::core::sensitivity
