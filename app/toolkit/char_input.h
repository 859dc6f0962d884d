#pragma once
// Characters typed into the window, as full code points. The toolkit's own
// character queue holds 16-bit characters and turns everything past U+FFFF
// (every emoji) into U+FFFD, so the window's character callback also feeds
// this queue, and the text editor reads it instead.
//
// Thread: the GUI thread only (the windowing library calls its callbacks
// from the thread that polls events, which is the GUI thread).
#include <string>

namespace tovra::app {

class CharInput {
 public:
  // A character from the callback (or a test), for the next frame.
  void push(char32_t c) { pending_.push_back(c); }
  // Starts a frame: what arrived since the last one becomes this frame's.
  void new_frame() {
    frame_ = std::move(pending_);
    pending_.clear();
  }
  // This frame's characters; the first taker empties them.
  std::u32string take() {
    std::u32string out = std::move(frame_);
    frame_.clear();
    return out;
  }
  const std::u32string& frame() const { return frame_; }

 private:
  std::u32string pending_, frame_;
};

// The window's queue (one window per process).
CharInput& char_input();

}  // namespace tovra::app
