#pragma once
// Where the self-update stands, shared by the update threads and the window
// behind one mutex: the checker offers a release (Idle or Available ->
// Available), the button starts the download (-> Downloading), the download
// thread ends it (-> Ready or Failed), and the frame puts the offer back
// after a failure (-> Available or Idle). Nobody holds the mutex while doing
// input or output.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "proto/release/release_manifest.h"

namespace tovra::update {

struct Idle {};
struct Available {
  Manifest manifest;
};
struct Downloading {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
struct Ready {
  std::filesystem::path path;
  std::string sha256;
};
struct Failed {
  std::string message;
};
using UpdateState = std::variant<Idle, Available, Downloading, Ready, Failed>;

// The state and its mutex; one per process, shared by counted pointers.
struct SharedUpdate {
  std::mutex mu;  // guards state; held only to test or replace it
  UpdateState state;
};

// What the window and the update threads hold.
struct UpdateHandle {
  std::shared_ptr<SharedUpdate> shared = std::make_shared<SharedUpdate>();
  std::function<void()> repaint;  // any thread; only asks for a frame
};

// A copy of the state, taken under the mutex.
inline UpdateState snapshot(const UpdateHandle& h) {
  std::lock_guard lock(h.shared->mu);
  return h.shared->state;
}

// The frame's reset after a failure: Available with `offer`, or Idle. Asks
// for no repaint (the caller is the frame).
inline void store_result(const UpdateHandle& h, std::optional<Manifest> offer) {
  std::lock_guard lock(h.shared->mu);
  if (offer)
    h.shared->state = Available{std::move(*offer)};
  else
    h.shared->state = Idle{};
}

}  // namespace tovra::update
