/*
 * Draws the status item's images from geometric shapes. A Shape tells whether a point lies inside
 * it; status_icon() gathers the shapes of one image and draw() samples their union into the alpha
 * channel. Coordinates are in pixels, with y growing downwards.
 */
#include "shell/system_tray/status_icons.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tarnwick::system_tray {
namespace {

using Shape = std::function<bool(double x, double y)>;

Shape rounded_rect(double x0, double y0, double x1, double y1, double r) {
  return [=](double x, double y) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    // The nearest point of the rectangle shrunk by r on each side; a point passes if it is within
    // r of it, which rounds just the corners. std::clamp needs x0 + r <= x1 - r, and the same for
    // y: a bar from 11.5 to 14.5 with r = 0.5 clamps to 12 and 14.
    const double cx = std::clamp(x, x0 + r, x1 - r);
    const double cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
}

Shape disc(double cx, double cy, double r) {
  return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

Shape outline(Shape outer, Shape inner) {
  return [=](double x, double y) { return outer(x, y) && !inner(x, y); };
}

// Each pixel's alpha is the share of 4 x 4 sample points that fall inside any shape.
webview::Icon draw(const std::vector<Shape>& shapes) {
  constexpr int kSamples = 4;
  webview::Icon icon{kStatusIconSize, kStatusIconSize,
                     std::vector<std::uint8_t>(std::size_t{kStatusIconSize} * kStatusIconSize * 4, 0)};
  for (std::uint32_t py = 0; py < kStatusIconSize; ++py) {
    for (std::uint32_t px = 0; px < kStatusIconSize; ++px) {
      int inside = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples lie at 0.125, 0.375, 0.625 and 0.875 of the pixel, never on its border.
          const double x = px + (sx + 0.5) / kSamples;
          const double y = py + (sy + 0.5) / kSamples;
          // A point inside several shapes counts once, so the clip overlapping the board cannot
          // push the alpha above 255.
          if (std::any_of(shapes.begin(), shapes.end(), [&](const Shape& s) { return s(x, y); })) ++inside;
        }
      }
      // Just the fourth byte of each pixel is written; the color bytes keep their zeros, which is
      // black. With 8 of 16 samples inside, 127.5 rounds to 128.
      icon.rgba[(std::size_t{py} * kStatusIconSize + px) * 4 + 3] =
          static_cast<std::uint8_t>(std::lround(255.0 * inside / (kSamples * kSamples)));
    }
  }
  return icon;
}

}  // namespace

webview::Icon status_icon(StatusIcon which) {
  // The board with its clip at the top, shared by all four.
  std::vector<Shape> shapes = {
      outline(rounded_rect(5, 4, 27, 31, 3), rounded_rect(7.5, 6.5, 24.5, 28.5, 1.5)),
      rounded_rect(11, 1.5, 21, 8, 1.5),
  };
  switch (which) {
    case StatusIcon::Capturing:
      shapes.push_back(disc(16, 18, 5));
      break;
    case StatusIcon::Paused:
      shapes.push_back(rounded_rect(11.5, 12, 14.5, 24, 0.5));
      shapes.push_back(rounded_rect(17.5, 12, 20.5, 24, 0.5));
      break;
    case StatusIcon::Waiting:
      for (const double x : {11.0, 16.0, 21.0}) shapes.push_back(disc(x, 18, 1.8));
      break;
    case StatusIcon::Attention:
      shapes.push_back(rounded_rect(14.5, 11, 17.5, 20.5, 1));
      shapes.push_back(disc(16, 24, 1.8));
      break;
  }
  return draw(shapes);
}

}  // namespace tarnwick::system_tray
