/*
 * Builds the shared buffer of a frame, length prefix first, and hands out views of it or further
 * handles with a separate count.
 */
#include "server/codec/shared_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tovra {

SharedFrame SharedFrame::from_body(std::string_view body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    // A truncated length would desynchronise the stream for every reader.
    std::fprintf(stderr, "frame body of %zu bytes does not fit a 32-bit length\n", body.size());
    std::abort();
  }
  auto n = static_cast<std::uint32_t>(body.size());
  std::shared_ptr<std::uint8_t[]> buf = std::make_shared_for_overwrite<std::uint8_t[]>(body.size() + 4);
  // Most significant byte first: a body of 300 bytes gives 00 00 01 2C.
  buf[0] = static_cast<std::uint8_t>(n >> 24);
  buf[1] = static_cast<std::uint8_t>(n >> 16);
  buf[2] = static_cast<std::uint8_t>(n >> 8);
  buf[3] = static_cast<std::uint8_t>(n);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(buf.get() + 4, body.data(), body.size());
  SharedFrame f;
  f.data_ = std::move(buf);
  f.size_ = body.size() + 4;
  return f;
}

SharedFrame SharedFrame::with_own_count() const {
  SharedFrame f;
  if (!data_) return f;
  // The deleter frees nothing; its captured copy of data_ holds one reference to the original
  // buffer until the new count reaches zero.
  f.data_ = std::shared_ptr<const std::uint8_t[]>(data_.get(), [keep = data_](const std::uint8_t*) {});
  f.size_ = size_;
  return f;
}

std::string_view SharedFrame::body() const {
  if (size_ < 4) return {};
  return {reinterpret_cast<const char*>(data_.get()) + 4, size_ - 4};
}

}  // namespace tovra
