// PNG through libpng's full interface, so the user limits can be set: sides
// of at most 8192, a bounded chunk cache and bounded ancillary chunks (a
// compressed text chunk can otherwise inflate without bound).
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "app/images/codecs.h"

namespace tovra::images {
namespace {

// 8 MiB (8 << 20 = 8388608 bytes).
constexpr png_alloc_size_t kChunkMallocMax = 8u << 20;

// Belongs to decode_png(), outside the frame that libpng's longjmp leaves, so its vectors are
// still destroyed normally after an error. The rows point into out.pixels, which must not be
// resized once they are set.
struct ReadState {
  ByteSpan in;
  std::size_t pos = 0;
  std::string error;
  RgbaImage out;
  std::vector<png_bytep> rows;
};

// libpng requires that an error handler not return, so the text is saved first and control then
// jumps back to the setjmp() in read_png().
void on_error(png_structp png, png_const_charp msg) {
  auto* st = static_cast<ReadState*>(png_get_error_ptr(png));
  st->error = msg ? msg : "PNG error";
  png_longjmp(png, 1);
}
// Without a handler libpng would print its warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, png_size_t len) {
  auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
  // pos stays at or below the size, so the subtraction can't wrap. With 8 of 10 bytes read, a
  // request for 4 fails because only 2 are left.
  if (st->in.size() - st->pos < len) png_error(png, "the PNG file is truncated");
  std::memcpy(data, st->in.data() + st->pos, len);
  st->pos += len;
}

// Only plain data lives in this frame: libpng leaves it by longjmp.
bool read_png(png_structp png, png_infop info, ReadState& st) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxDecodeSide, kMaxDecodeSide);
  png_set_chunk_cache_max(png, 128);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  png_set_read_fn(png, &st, on_read);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (std::string refusal = size_refusal(w, h); !refusal.empty()) {
    st.error = std::move(refusal);
    return false;
  }
  // The transforms bring every colour type to 8-bit RGBA: palettes, low-depth gray and
  // transparency chunks are expanded, 16-bit samples are cut to 8, gray becomes three channels,
  // and pictures without alpha get 0xff.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below are spaced at four bytes a pixel; a longer row would make libpng write
  // into the next one or past the buffer.
  if (png_get_rowbytes(png, info) != png_size_t{w} * 4) png_error(png, "unexpected PNG layout");
  st.out.width = w;
  st.out.height = h;
  st.out.pixels.resize(st.out.byte_size());
  st.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) st.rows[y] = st.out.pixels.data() + std::size_t{y} * w * 4;
  png_read_image(png, st.rows.data());
  // Reads on to the end chunk, so a file cut off after its pixel data fails as well.
  png_read_end(png, nullptr);
  return true;
}

struct WriteState {
  std::vector<std::uint8_t> out;
  std::string error;
  std::vector<png_bytep> rows;
};

// Separate from on_error() because the error pointer leads to a WriteState here.
void on_write_error(png_structp png, png_const_charp msg) {
  auto* st = static_cast<WriteState*>(png_get_error_ptr(png));
  st->error = msg ? msg : "PNG error";
  png_longjmp(png, 1);
}
void on_write(png_structp png, png_bytep data, png_size_t len) {
  auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
  st->out.insert(st->out.end(), data, data + len);
}
// Output goes to memory, so there is nothing to flush. Passing null instead would select libpng's
// own flush, which expects a stdio file.
void on_flush(png_structp) {}

bool write_png(png_structp png, png_infop info, const RgbaImage& img, WriteState& st) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &st, on_write, on_flush);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, st.rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// An empty string means the size is accepted. The sides are checked first, so 0x10 gets the
// dimension text and allocation_fits() sees only sides within the limit.
std::string size_refusal(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width > kMaxDecodeSide || height > kMaxDecodeSide)
    return "Image dimensions (" + std::to_string(width) + "x" + std::to_string(height) + ") are outside the limit of 8192 pixels";
  if (!allocation_fits(width, height)) return "The picture needs more memory than the limit allows";
  return {};
}

Result<RgbaImage> decode_png(ByteSpan bytes) {
  ReadState st;
  st.in = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
  if (!png) return make_error("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return make_error("out of memory");
  }
  const bool ok = read_png(png, info, st);
  // Runs after success and after a jump alike, so libpng's structures are freed either way.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return make_error(st.error.empty() ? "the PNG file could not be read" : st.error);
  // A member isn't moved on return by itself; without the move all the pixels would be copied.
  return std::move(st.out);
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& img) {
  // A buffer longer than needed is accepted, a shorter one is not, since the row pointers below
  // would run past its end.
  if (img.width == 0 || img.height == 0 || img.pixels.size() < img.byte_size())
    return make_error("there is no picture to encode");
  WriteState st;
  st.rows.resize(img.height);
  // libpng's row type isn't const, but writing only reads the rows, hence the cast.
  for (std::uint32_t y = 0; y < img.height; ++y)
    st.rows[y] = const_cast<png_bytep>(img.pixels.data() + std::size_t{y} * img.width * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_write_error, on_warning);
  if (!png) return make_error("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return make_error("out of memory");
  }
  const bool ok = write_png(png, info, img, st);
  png_destroy_write_struct(&png, &info);
  if (!ok) return make_error(st.error);
  return std::move(st.out);
}

}  // namespace tovra::images
