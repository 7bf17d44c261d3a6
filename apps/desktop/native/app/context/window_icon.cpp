/*
 * Paints the icon pixel by pixel into a buffer that starts fully transparent. The layers go from
 * back to front, board and sheet, then clip, then text lines; later ones overwrite earlier ones,
 * so their order matters.
 */
#include <cstdint>

#include "app/context/app_context.h"

namespace tarnwick::desktop {

// A clipboard: a rounded board with a clip at the top, drawn in the product's slate blue.
webview::Icon window_icon() {
  constexpr std::uint32_t kSize = 32;
  webview::Icon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto* p = &icon.rgba[(y * kSize + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  };
  for (std::uint32_t y = 4; y < 30; ++y) {
    for (std::uint32_t x = 5; x < 27; ++x) {
      const bool corner = (x == 5 || x == 26) && (y == 4 || y == 29);
      if (corner) continue;
      const bool sheet = x >= 8 && x < 24 && y >= 8 && y < 27;
      if (sheet) {
        put(x, y, 245, 247, 250);
      } else {
        put(x, y, 52, 78, 112);
      }
    }
  }
  for (std::uint32_t y = 2; y < 7; ++y) {
    for (std::uint32_t x = 11; x < 21; ++x) put(x, y, 150, 160, 175);
  }
  // The lines fall on rows 12, 16, 20 and 24, within the sheet's rows 8 to 26. The last one ends
  // at column 16, the others at 21.
  for (std::uint32_t line = 0; line < 4; ++line) {
    for (std::uint32_t x = 10; x < (line == 3 ? 17u : 22u); ++x) put(x, 12 + line * 4, 120, 135, 155);
  }
  return icon;
}

}  // namespace tarnwick::desktop
