// The start job of a camera or a screen share: run on a blocking thread, it
// swaps the call's track of that kind for a new one, unless a later start or
// a stop overtook it or the call it started in has ended.
#include "engine/engine.h"
#include "engine/engine_log.h"
#include "engine/video_media.h"

namespace tovra::lib {
namespace {

void notify(EngineShared& shared, std::string text) {
  {
    auto st = shared.state.write();
    st->push_notice(std::move(text), true);
  }
  shared.repaint();
}

void finish(EngineShared& shared) {
  shared.refresh_call_status();
  shared.repaint();
}

// The test pattern's sound, added to the stored screen share of call
// `join_number`.
void add_screen_sound(EngineShared& shared, std::uint64_t join_number) {
  std::optional<call::DatagramSink> sink;
  {
    auto media = shared.call.lock();
    if (*media && (*media)->join_number == join_number) sink = call::screen_audio_sink(**media, shared);
  }
  if (!sink) return;
  auto capture = start_screen_sound(std::move(*sink));
  if (!capture) {
    named_logger("tovra_engine")->warn("stream audio unavailable: {}", capture.message());
    notify(shared, "Sharing without sound: " + capture.message());
    return;
  }
  auto sound = std::move(*capture);
  {
    auto media = shared.call.lock();
    if (*media && (*media)->join_number == join_number)
      sound = call::publish_screen_audio(**media, std::move(sound));
  }
  // Not published (the share or the call went meanwhile): it stops here.
  sound.reset();
}

}  // namespace

void start_video_task(std::shared_ptr<EngineShared> shared, std::uint8_t kind, std::string source_id,
                      std::uint64_t start_number, video::VideoParams params) {
  auto& e = *shared;
  const std::string action = kind == 1 ? "start your camera" : "share your screen";
  auto& counter = e.video_starts[kind == 1 ? 0 : 1];
  auto current = [&] { return counter.load() == start_number; };

  // 1: the old track out, what the new one needs of the call.
  std::optional<video::SendingContext> context;
  std::uint64_t join_number = 0;
  {
    std::pair<std::unique_ptr<call::LocalTrack>, std::unique_ptr<call::ScreenSound>> old;
    {
      auto media = e.call.lock();
      if (*media) {
        // An overtaken job leaves the call alone: the track there may be
        // the one its successor stored.
        if (current()) old = call::take_local_track(**media, e, kind);
        context = video::SendingContext{(*media)->link(e), (*media)->started_at, (*media)->own_session};
        join_number = (*media)->join_number;
      }
    }
    // Released here: stopping its capture and encoder may take a moment.
  }
  // 2-3: no call; overtaken.
  if (!context) {
    notify(e, "Couldn't " + action + ": join a voice channel first");
    return finish(e);
  }
  if (!current()) return finish(e);

  // 4-5: the new track.
  auto track = video::start_local_track(*context, e.executor, e.frames, kind, source_id, params);
  if (!track) {
    if (current()) notify(e, "Couldn't " + action + ": " + track.message());
    return finish(e);
  }

  // 6: published and stored only in the same call and while still wanted.
  const TrackInfo info = track->info();
  auto made = call_track(std::move(*track));
  std::unique_ptr<call::LocalTrack> replaced;
  bool stored = false;
  {
    auto media = e.call.lock();
    if (*media && (*media)->join_number == join_number && current()) {
      (*media)->session_handle.send(req::Publish{info});
      replaced = std::exchange(kind == 1 ? (*media)->camera : (*media)->screen, std::move(made));
      stored = true;
    }
  }
  replaced.reset();
  if (!stored) {
    made.reset();
    // Its own preview may have reached the registry before it stopped.
    {
      auto media = e.call.lock();
      if (*media && !(kind == 1 ? (*media)->camera : (*media)->screen))
        call::remove_remote_frame(*e.frames, (*media)->own_session, kind);
    }
    return finish(e);
  }

  // 7: the test pattern's sound.
  if (kind == 2 && source_id == "test:pattern") {
    bool share_audio = false;
    {
      auto st = e.state.read();
      share_audio = st->settings.share_audio;
    }
    if (share_audio) add_screen_sound(e, join_number);
  }
  // 8.
  finish(e);
}

}  // namespace tovra::lib
