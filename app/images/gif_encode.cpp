/*
 * Turns RGBA frames into GIF bytes in memory through giflib. encode_gif checks all frames and
 * sizes the canvas before it opens the encoder, then writes the screen, the loop extension and,
 * for each frame, a control block, a palette and the pixel rows. quantise supplies the palette and
 * indices by counting colours in grid cells and splitting boxes of cells. write_out appends what
 * giflib emits to the result, which is complete only after the encoder is closed.
 */
#include "app/images/gif_encode.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tovra::images {
namespace {

// Colours are counted on a 5-bit-per-channel grid (32,768 cells), which
// keeps the median cut and the nearest-colour search small.
constexpr int kCells = 32 * 32 * 32;

// Packs the top five bits of red, green and blue into 15 bits: (255, 128, 8) gives 31, 16 and 1,
// so 31 * 1024 + 16 * 32 + 1 = 32257.
int cell_of(const std::uint8_t* p) { return (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3); }

struct Cell {
  int index;
  std::uint32_t count;
  // Sums of the full 8-bit values, so a palette colour is the mean of real pixels rather than a
  // grid step.
  std::uint64_t sum[3];
};

// A group of cells that will share one palette entry. The pointers lead into quantise's cell
// vector, which must not be resized while boxes exist. The total and the ranges are stale after
// any change to the cells until measure runs again.
struct Box {
  std::vector<Cell*> cells;
  std::uint64_t total = 0;
  int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
  void measure() {
    total = 0;
    for (int c = 0; c < 3; ++c) lo[c] = 31, hi[c] = 0;
    for (const Cell* cell : cells) {
      const int v[3] = {cell->index >> 10, (cell->index >> 5) & 31, cell->index & 31};
      for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], v[c]), hi[c] = std::max(hi[c], v[c]);
      total += cell->count;
    }
  }
  int longest() const {
    int best = 0;
    for (int c = 1; c < 3; ++c)
      if (hi[c] - lo[c] > hi[best] - lo[best]) best = c;
    return best;
  }
  int span() const { return hi[longest()] - lo[longest()]; }
};

// The palette of one frame and the index of every pixel.
struct Indexed {
  std::vector<GifColorType> palette;
  std::vector<GifPixelType> pixels;
  int transparent = NO_TRANSPARENT_COLOR;
};

Indexed quantise(const RgbaImage& img) {
  std::vector<Cell> cells(kCells);
  for (int i = 0; i < kCells; ++i) cells[std::size_t(i)] = Cell{i, 0, {0, 0, 0}};
  bool any_clear = false;
  const std::size_t n = std::size_t(img.width) * img.height;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = img.pixels.data() + i * 4;
    if (p[3] < 128) {
      any_clear = true;
      continue;
    }
    Cell& c = cells[std::size_t(cell_of(p))];
    ++c.count;
    for (int k = 0; k < 3; ++k) c.sum[k] += p[k];
  }
  Indexed out;
  // Index 0 is set aside when the frame has transparent pixels, leaving 255 entries for colours;
  // otherwise all 256 hold colours.
  const int first = any_clear ? 1 : 0;
  const std::size_t room = std::size_t(256 - first);
  std::vector<Box> boxes(1);
  for (Cell& c : cells)
    if (c.count) boxes[0].cells.push_back(&c);
  boxes[0].measure();
  // A fully transparent frame has no cells, so it ends with no boxes and an all-black palette.
  if (boxes[0].cells.empty()) boxes.clear();
  while (boxes.size() < room) {
    // Split the box with the most pixels among those that can still split.
    Box* pick = nullptr;
    for (Box& b : boxes)
      if (b.cells.size() > 1 && b.span() > 0 && (!pick || b.total > pick->total)) pick = &b;
    if (!pick) break;
    const int axis = pick->longest();
    auto key = [axis](const Cell* c) { return axis == 0 ? c->index >> 10 : axis == 1 ? (c->index >> 5) & 31 : c->index & 31; };
    std::sort(pick->cells.begin(), pick->cells.end(), [&](const Cell* a, const Cell* b) { return key(a) < key(b); });
    std::uint64_t acc = 0;
    std::size_t cut = 1;
    // Cuts where the running count first reaches half the pixels. Counts 5, 1, 1, 1 cut after the
    // first cell. Counts 1, 1, 1, 5 run to the end with cut at 4, and the clamp below brings it
    // back to 3 so that neither half is empty.
    for (; cut < pick->cells.size(); ++cut) {
      acc += pick->cells[cut - 1]->count;
      if (acc * 2 >= pick->total) break;
    }
    cut = std::clamp<std::size_t>(cut, 1, pick->cells.size() - 1);
    Box other;
    other.cells.assign(pick->cells.begin() + std::ptrdiff_t(cut), pick->cells.end());
    pick->cells.resize(cut);
    pick->measure();
    other.measure();
    // May reallocate the vector and leave pick dangling, so pick's own changes are finished before
    // this.
    boxes.push_back(std::move(other));
  }
  std::array<std::uint8_t, kCells> cell_colour{};
  // Kept at 256 entries even when fewer are used, because GifMakeMapObject accepts only powers of
  // two.
  out.palette.assign(256, GifColorType{0, 0, 0});
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    // The mean is weighted by pixels and rounded down: three pixels of red 8 and one of red 15
    // give 39 / 4 = 9.
    std::uint64_t sum[3] = {0, 0, 0}, count = 0;
    for (const Cell* c : boxes[b].cells) {
      for (int k = 0; k < 3; ++k) sum[k] += c->sum[k];
      count += c->count;
      cell_colour[std::size_t(c->index)] = std::uint8_t(b + std::size_t(first));
    }
    if (count)
      out.palette[b + std::size_t(first)] = GifColorType{std::uint8_t(sum[0] / count), std::uint8_t(sum[1] / count),
                                                         std::uint8_t(sum[2] / count)};
  }
  if (any_clear) out.transparent = 0;
  out.pixels.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = img.pixels.data() + i * 4;
    // The alpha threshold must match the counting pass, or a pixel could look up a cell that no
    // box covers.
    out.pixels[i] = p[3] < 128 ? 0 : cell_colour[std::size_t(cell_of(p))];
  }
  return out;
}

int write_out(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

std::string text_of(int code) {
  const char* t = GifErrorString(code);
  return t ? t : "the GIF could not be written";
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_gif(std::span<const GifEncodeFrame> frames) {
  if (frames.empty()) return make_error("there are no frames to encode");
  std::uint32_t width = 0, height = 0;
  for (const auto& f : frames) {
    if (f.image.width == 0 || f.image.height == 0 || f.image.pixels.size() < f.image.byte_size())
      return make_error("there is no picture to encode");
    // The sides grow separately: frames of 100x50 and 60x80 give a 100x80 canvas.
    width = std::max(width, f.image.width);
    height = std::max(height, f.image.height);
  }
  if (width > 65535 || height > 65535) return make_error("the picture is too large for a GIF");
  std::vector<std::uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, write_out, &err);
  if (!gif) return make_error(text_of(err));
  // The error code is passed by value because closing frees gif, and gif->Error with it.
  auto fail = [&](int code) -> Result<std::vector<std::uint8_t>> {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
    return make_error(text_of(code));
  };
  // Must come before the screen descriptor, which writes the version stamp; extensions need
  // GIF89a.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, int(width), int(height), 8, 0, nullptr) == GIF_ERROR) return fail(gif->Error);
  // Repeat forever: the application extension with a loop count of 0.
  static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof kNetscape, kNetscape) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
    return fail(gif->Error);
  for (const auto& f : frames) {
    Indexed ix = quantise(f.image);
    // The control block applies to the image after it, so it is written first. A delay of 125 ms
    // becomes 12 hundredths, and the cap fits the 16-bit field.
    GraphicsControlBlock gcb{DISPOSE_BACKGROUND, false, int(std::min<long long>(f.delay.count() / 10, 65535)),
                             ix.transparent};
    GifByteType ext[4];
    const std::size_t len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_ERROR) return fail(gif->Error);
    ColorMapObject* map = GifMakeMapObject(256, ix.palette.data());
    if (!map) return fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    const int rc = EGifPutImageDesc(gif, 0, 0, int(f.image.width), int(f.image.height), false, map);
    // giflib keeps its own copy of the map, so it is freed before the result is checked and
    // neither path leaks it.
    GifFreeMapObject(map);
    if (rc == GIF_ERROR) return fail(gif->Error);
    for (std::uint32_t y = 0; y < f.image.height; ++y) {
      if (EGifPutLine(gif, ix.pixels.data() + std::size_t(y) * f.image.width, int(f.image.width)) == GIF_ERROR)
        return fail(gif->Error);
    }
  }
  if (EGifCloseFile(gif, &err) == GIF_ERROR) return make_error(text_of(err));
  return out;
}

}  // namespace tovra::images
