/*
 * Draws the 32 by 32 window icon in memory as RGBA bytes. A Canvas starts fully white and opaque.
 * velkaro_icon paints the indigo ground, then a cream box with notched corners, then two lines of
 * text in the small pixel font. It then moves the buffer out as the Icon's pixels.
 */
#include "icon.hpp"

#include <array>
#include <string_view>

namespace velkaro::host {

namespace {

constexpr int kSize = 32;

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kIndigo{29, 25, 75};
constexpr Rgb kCream{246, 238, 214};
constexpr Rgb kLight{236, 232, 250};

// A hand-made pixel font, up to 6 rows: '#' is ink. The lower-case letters
// of "Vel" sit on the capital's baseline.
struct Glyph {
  char letter;
  // Glyphs given five rows leave the sixth empty, and an empty row draws nothing.
  std::array<std::string_view, 6> rows;
};

constexpr std::array<Glyph, 7> kFont = {{
    {'V', {"#.#", "#.#", "#.#", "#.#", "#.#", ".#."}},
    {'e', {"....", ".##.", "#..#", "####", "#...", ".###"}},
    {'l', {"#.", "#.", "#.", "#.", "#.", ".#"}},
    {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}},
    {'A', {".#.", "#.#", "###", "#.#", "#.#"}},
    {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
    {'O', {"###", "#.#", "#.#", "#.#", "###"}},
}};

// Letters not in the font draw as 'V'.
const Glyph& glyph(char letter) {
  for (const auto& g : kFont) {
    if (g.letter == letter) return g;
  }
  return kFont[0];
}

class Canvas {
 public:
  // Every byte starts at 255; put never writes the fourth byte, so each pixel stays opaque.
  Canvas() : pixels_(std::size_t{kSize} * kSize * 4, 255) {}

  void put(int x, int y, Rgb colour) {
    // Points off the canvas are dropped, so text running past an edge is clipped, not written out
    // of bounds.
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    auto* p = &pixels_[(static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)) * 4];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
  }

  void fill(int x0, int y0, int x1, int y1, Rgb colour) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) put(x, y, colour);
  }

  // Writes `text` from (x, y), each font pixel `scale` screen pixels wide,
  // one font pixel between letters.
  void text(std::string_view text, int x, int y, int scale, Rgb colour) {
    for (char letter : text) {
      const auto& g = glyph(letter);
      const int width = static_cast<int>(g.rows[0].size());
      for (int row = 0; row < static_cast<int>(g.rows.size()); ++row) {
        const auto line = g.rows[static_cast<std::size_t>(row)];
        for (int column = 0; column < static_cast<int>(line.size()); ++column)
          if (line[static_cast<std::size_t>(column)] == '#')
            fill(x + column * scale, y + row * scale, x + (column + 1) * scale - 1, y + (row + 1) * scale - 1, colour);
      }
      // The advance uses the first row's width. For "Vel" at scale 2, V advances (3+1)*2 = 8 to
      // x=13, e advances 10 to x=23, and l ends at x=26, inside the box.
      x += (width + 1) * scale;
    }
  }

  // Moves the buffer out and leaves the canvas empty, so this must be the last call.
  std::vector<std::uint8_t> take() { return std::move(pixels_); }

 private:
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

Icon velkaro_icon() {
  Canvas canvas;
  canvas.fill(0, 0, kSize - 1, kSize - 1, kIndigo);
  // The box, with its corners cut for a softer outline.
  canvas.fill(2, 2, 29, 19, kCream);
  // Repainting the box's four corner pixels in the background colour cuts them off.
  for (const auto& [x, y] : {std::pair{2, 2}, {29, 2}, {2, 19}, {29, 19}}) canvas.put(x, y, kIndigo);
  canvas.text("Vel", 5, 5, 2, kIndigo);
  canvas.text("KARO", 8, 23, 1, kLight);
  return {kSize, kSize, canvas.take()};
}

}  // namespace velkaro::host
