/*
 * Decodes a GIF held in memory into full pictures, one per call. open_gif checks the data and the
 * declared size before it sets up a transparent canvas, and next_frame then walks giflib's records
 * until it has drawn one image. The canvas and the previous frame's disposal stay in State between
 * calls, because each frame builds on the last; frames can therefore be read only in order. An
 * empty optional marks the end, and an error means no frame was produced.
 */
#include "app/images/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "proto/image_sniff.h"

namespace tovra::images {

struct GifReader::State {
  ByteSpan in;
  std::size_t pos = 0;
  GifFileType* gif = nullptr;
  // The canvas covers the frames' bounding box only; origin_x/y place it on
  // the logical screen.
  RgbaImage canvas;
  int origin_x = 0, origin_y = 0;
  // Only the pixels are filled in; the size is the canvas's.
  RgbaImage saved;  // the canvas before a frame that restores it afterwards
  // How to undo the previous frame before drawing the next one.
  int pending_disposal = DISPOSAL_UNSPECIFIED;
  // In canvas coordinates, and already checked against the canvas, so clear_rect can use them as
  // they are.
  int pending_left = 0, pending_top = 0, pending_width = 0, pending_height = 0;
  bool done = false;

  ~State() {
    if (gif) {
      int err = 0;
      DGifCloseFile(gif, &err);
    }
  }
};

namespace {

// Feeds giflib from memory. Near the end it returns fewer bytes than asked, which giflib takes as
// a read error, so a cut-off file fails instead of reading past the data.
int read_input(GifFileType* gif, GifByteType* buf, int len) {
  auto* st = static_cast<GifReader::State*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(std::size_t(std::max(len, 0)), st->in.size() - st->pos);
  std::memcpy(buf, st->in.data() + st->pos, n);
  st->pos += n;
  return int(n);
}

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "the GIF file could not be read";
}

void clear_rect(RgbaImage& c, int left, int top, int width, int height) {
  for (int y = top; y < top + height; ++y)
    std::memset(c.pixels.data() + (std::size_t(y) * c.width + std::size_t(left)) * 4, 0, std::size_t(width) * 4);
}

}  // namespace

GifReader::GifReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
GifReader::GifReader(GifReader&&) noexcept = default;
GifReader& GifReader::operator=(GifReader&&) noexcept = default;
GifReader::~GifReader() = default;

std::uint32_t GifReader::width() const { return s_->canvas.width; }
std::uint32_t GifReader::height() const { return s_->canvas.height; }

Result<GifReader> open_gif(ByteSpan bytes) {
  if (!control::image_allowed(bytes)) return make_error(std::string(kGifTooLargeText));
  // giflib keeps this address as UserData, so the state lives on the heap and stays put when the
  // GifReader is moved.
  auto st = std::make_unique<GifReader::State>();
  st->in = bytes;
  int err = 0;
  st->gif = DGifOpen(st.get(), read_input, &err);
  if (!st->gif) return make_error(gif_error(err));
  // Negative sizes become 0 first; converted directly they would turn into huge unsigned numbers.
  const auto w = std::uint64_t(std::max(st->gif->SWidth, 0));
  const auto h = std::uint64_t(std::max(st->gif->SHeight, 0));
  if (std::string refusal = size_refusal(w, h); !refusal.empty()) return make_error(std::move(refusal));
  // A logical screen is free to declare; what is drawn is only the frames.
  if (const auto box = control::gif_frame_bounds(bytes)) {
    // With a frame box of 50x30 at (100, 40) on a 500x500 screen, the canvas is 50x30 and a frame
    // at (110, 45) is drawn at (10, 5).
    st->origin_x = int(box->left);
    st->origin_y = int(box->top);
    st->canvas.width = box->width;
    st->canvas.height = box->height;
  }
  st->canvas.pixels.assign(st->canvas.byte_size(), 0);
  return GifReader(std::move(st));
}

Result<std::optional<GifFrame>> GifReader::next_frame() {
  State& st = *s_;
  GifFileType* gif = st.gif;
  if (st.done) return std::optional<GifFrame>{};
  // Fresh for each call, so a frame without a control extension gets no delay, transparency or
  // disposal from an earlier one. Within the call it survives the loop until the image it belongs
  // to.
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return make_error(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) {
      st.done = true;
      return std::optional<GifFrame>{};
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return make_error(gif_error(gif->Error));
      // The first byte is the block's length; a block under four bytes can't hold the control
      // fields and is ignored.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
      // The remaining sub-blocks have to be read through before giflib can find the next record.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return make_error(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return make_error(gif_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    const int sw = gif->SWidth, sh = gif->SHeight;
    // Comparing with the space left avoids overflow in Left + Width: at Left 60 on a screen 100
    // wide, a width of 40 passes and 41 fails.
    if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 || d.Width > sw - d.Left || d.Height > sh - d.Top)
      return make_error("a GIF frame lies outside the picture");
    // From here on the frame's place is on the canvas.
    const int left = d.Left - st.origin_x, top = d.Top - st.origin_y;
    const int cw = int(st.canvas.width), ch = int(st.canvas.height);
    // Row drawing and clear_rect do no bounds checks of their own, so the frame must also fit the
    // canvas.
    if (left < 0 || top < 0 || d.Width > cw - left || d.Height > ch - top)
      return make_error("a GIF frame lies outside the picture");
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return make_error("a GIF frame has no colour table");

    // Undo the previous frame as it asked.
    if (st.pending_disposal == DISPOSE_BACKGROUND) {
      // Clears to transparent, not to the file's background colour.
      clear_rect(st.canvas, st.pending_left, st.pending_top, st.pending_width, st.pending_height);
    } else if (st.pending_disposal == DISPOSE_PREVIOUS && !st.saved.pixels.empty()) {
      st.canvas.pixels = st.saved.pixels;
    }
    // Has to come after the previous frame is undone and before this one is drawn. If frame 1
    // stays and frame 2 restores, frame 3 starts from frame 1's picture.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) st.saved.pixels = st.canvas.pixels;
    st.pending_disposal = gcb.DisposalMode;
    st.pending_left = left;
    st.pending_top = top;
    st.pending_width = d.Width;
    st.pending_height = d.Height;

    std::vector<GifPixelType> line(std::size_t(d.Width));
    auto draw_row = [&](int row) {
      std::uint8_t* out = st.canvas.pixels.data() + (std::size_t(top + row) * st.canvas.width + std::size_t(left)) * 4;
      for (int x = 0; x < d.Width; ++x, out += 4) {
        const int idx = line[std::size_t(x)];
        // A skipped pixel keeps what the canvas already shows. Indices past the colour table are
        // skipped as well, since looking them up would read outside it.
        if (idx == gcb.TransparentColor || idx >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[idx];
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
        out[3] = 255;
      }
    };
    if (d.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2,
      // 6, then 1, 3, 5, 7, 9.
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < d.Height; row += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return make_error(gif_error(gif->Error));
          draw_row(row);
        }
      }
    } else {
      for (int row = 0; row < d.Height; ++row) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return make_error(gif_error(gif->Error));
        draw_row(row);
      }
    }
    GifFrame frame;
    // A copy, because the next frame is drawn over this same canvas.
    frame.canvas = st.canvas;
    // GIF delays are in hundredths of a second, so 7 becomes 70/1 milliseconds.
    frame.delay_numer = std::uint32_t(std::max(gcb.DelayTime, 0)) * 10;
    frame.delay_denom = 1;
    return std::optional<GifFrame>(std::move(frame));
  }
}

}  // namespace tovra::images
