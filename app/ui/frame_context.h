#pragma once
// What a view needs of the frame besides the state groups it draws: the
// engine, the clock, the frame's number and repaint request, this frame's
// key presses, the picture cache and video uploads, the platform services
// (platform.h), and the few App services a view may call (the attachment
// check, the people list, the "Copied" note). The frame loop builds one per
// frame (App::frame_context) and hands it down with the groups; views never
// see the App itself.
//
// Lifetime: borrows from the App; valid for the frame it was built in.
// Thread: the GUI thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/repaint.h"
#include "app/images/image_cache.h"
#include "app/toolkit/modal_window.h"
#include "app/toolkit/platform.h"
#include "app/toolkit/ui_action.h"
#include "app/ui/picture_lookups.h"
#include "app/ui/unread_summary.h"
#include "app/update/update_state.h"
#include "engine/engine_api.h"

namespace tovra::app {

using AppClock = std::chrono::steady_clock;

struct Texture;
class VideoUploader;

// A text just copied through a button and when, so the button can say
// "Copied" for a moment.
using CopiedNote = std::optional<std::pair<std::string, AppClock::time_point>>;

// The check an image offered for sending passes (chosen, pasted or
// dropped): queued for the conversation, or a notice saying why not.
using AttachmentSink = std::function<void(const std::string& server, std::int64_t channel, std::string name,
                                          std::vector<std::uint8_t> bytes, std::vector<UiAction>& actions)>;

struct FrameContext {
  EngineApi& engine;
  const Platform& platform;
  const std::function<AppClock::time_point()>& clock;
  // The App's frame count (1 on the first frame).
  std::uint64_t frame = 0;
  // The frame's own repaint request; views only shorten it.
  std::chrono::milliseconds& repaint_slot;
  // The window's repaint signal (none in a test that draws without one).
  RepaintSignal* repaint_signal = nullptr;
  // This frame's key presses and who took them.
  KeyGate& keys;
  images::ImageCache& image_cache;
  VideoUploader& video_uploader;
  const std::function<void(const Texture&)>& texture_freer;
  AttachmentSink attachment_check;
  const update::UpdateHandle& update;
  KnownPeopleCache& known_people_cache;
  CopiedNote& copied;

  AppClock::time_point now() const { return clock(); }
  // Asks for the next frame within `d` (the frame's own request is 0.25 s).
  void repaint_within(std::chrono::milliseconds d) const { repaint_slot = std::min(repaint_slot, d); }
  // What the picture lookups need of this frame (picture_lookups.h).
  PictureSource pictures() const;
  void free_texture(const Texture& t) const {
    if (texture_freer) texture_freer(t);
  }
  void check_attachment(const std::string& server, std::int64_t channel, std::string name,
                        std::vector<std::uint8_t> bytes, std::vector<UiAction>& actions) const {
    attachment_check(server, channel, std::move(name), std::move(bytes), actions);
  }
  // The people the user shares a server with, worked out again only after
  // the engine wrote the state. Under the frame's read lock.
  const std::vector<KnownPerson>& known_people(const state::SharedState& s) const {
    return known_people_cache.get(s, engine.shared().generation());
  }
  // A text just copied through a button, so the button can say "Copied"
  // for a moment (kCopiedLabelLife).
  void note_copied(std::string what) const { copied = {std::move(what), now()}; }
  bool recently_copied(std::string_view what) const {
    return copied && copied->first == what && now() - copied->second < std::chrono::seconds(2);
  }
  // Whether reports have somewhere to go (the settings' "Report a bug").
  bool bug_target_available() const;
};

}  // namespace tovra::app
