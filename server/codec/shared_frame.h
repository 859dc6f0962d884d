#pragma once
// One encoded frame (4-byte big-endian body length, then the body), immutable
// and reference-counted: the hub encodes an event once and queues the same
// SharedFrame on every receiving connection. Copying a SharedFrame only bumps
// an atomic count; the bytes are never copied.
//
// Thread: a SharedFrame may be copied, read and destroyed from any thread at
// once (the bytes never change after construction).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tovra {

class SharedFrame {
 public:
  SharedFrame() = default;  // empty: no bytes at all (not a valid frame)

  // Frames `body`: one allocation of body.size() + 4 bytes. The body length
  // must fit 32 bits (callers keep bodies near 1 MiB); a larger one aborts
  // the process rather than write a wrong length.
  static SharedFrame from_body(std::string_view body);

  // The whole frame, length prefix included.
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The JSON body (after the 4-byte prefix); empty for an empty SharedFrame.
  std::string_view body() const;
  std::size_t body_size() const { return size_ < 4 ? 0 : size_ - 4; }

  // The same bytes under a count of their own, which keeps this frame's
  // bytes alive (one reference to it) until the last copy of the result
  // goes: a thread that queues one frame on many receivers bumps a count
  // that no other thread touches, instead of the one every thread shares.
  // Empty for an empty frame.
  SharedFrame with_own_count() const;

  // How many SharedFrames share this count (for tests and diagnostics).
  long use_count() const { return data_.use_count(); }

 private:
  std::shared_ptr<const std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

}  // namespace tovra
