// The small test page embedded by the build (tests/fixture), served in place of the product page.
#pragma once

#include <span>

#include "webview/assets.h"

namespace tarnwick::webview::testing {

std::span<const EmbeddedAsset> fixture_assets();

inline constexpr const char* kFixturePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'none'";

}  // namespace tarnwick::webview::testing
