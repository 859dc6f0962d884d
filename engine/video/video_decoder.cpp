/*
 * Turns the packets of one watched track into pictures on a detached thread. A DecoderHandle
 * pushes packets into a mutex-guarded channel; the thread takes them in batches, gives them to a
 * ReorderDecoder and then runs its process step. A wait on the channel ends after 30 ms even with
 * no packet, so gap timeouts and key requests still advance. The channel is the only state shared
 * between threads here, and closing it ends the loop once the queue is drained.
 */
#include "engine/video/video_decoder.h"

#include <algorithm>

#include "engine/audio/audio_log.h"
#include "engine/video/h264_decoder.h"
#include "engine/video/thread_name.h"

namespace tovra::video {
namespace {

spdlog::logger& video_log() {
  static auto log = audio::log_target("tovra_engine::video");
  return *log;
}

}  // namespace

ReorderDecoder::ReorderDecoder(Decode decode, Output output, RequestKey request_key, DecoderClock::time_point start)
    : decode_(std::move(decode)), output_(std::move(output)), request_key_(std::move(request_key)),
      last_request_(start - std::chrono::seconds(10)) {}

void ReorderDecoder::receive(DecoderInput input) {
  // Before the first decode `next_` means nothing, so packets of any number are kept.
  if (synced_ && input.seq < next_) return;  // too late: decoding went past it
  const auto seq = input.seq;
  buffer_.insert_or_assign(seq, std::move(input));
}

void ReorderDecoder::request_key(DecoderClock::time_point now) {
  // A last request in the future counts as recent.
  if (now > last_request_ && now - last_request_ > kKeyRequestGap) {
    last_request_ = now;
    request_key_();
  }
}

// Each pass decodes one packet, falls back to waiting for a key, or returns. With `next_` at 5 and
// 6 to 12 buffered, it waits for 5; once 6 is over 120 ms old it gives up, and if 12 is a key,
// drops 6 to 11 and resumes at 12.
void ReorderDecoder::process(DecoderClock::time_point now) {
  for (;;) {
    if (waiting_for_key_) {
      auto key = std::find_if(buffer_.begin(), buffer_.end(), [](const auto& e) { return e.second.key; });
      if (key == buffer_.end()) {
        // Non-key packets are useless now; drop them in batches.
        if (buffer_.size() >= 3) buffer_.clear();
        // Before the first sync it asks even with nothing buffered; afterwards only while packets
        // are waiting, so a silent track is not asked again and again.
        if (!(buffer_.empty() && synced_)) request_key(now);
        return;
      }
      // Erasing the entries before `key` leaves that map iterator valid for the next line.
      buffer_.erase(buffer_.begin(), key);
      next_ = key->first;
    }
    if (buffer_.empty()) return;
    auto it = buffer_.find(next_);
    if (it != buffer_.end()) {
      DecoderInput input = std::move(it->second);
      buffer_.erase(it);
      auto result = decode_(input.payload);
      if (!result) {
        video_log().debug("decode error on frame {}: {}", input.seq, result.message());
        waiting_for_key_ = true;
        request_key(now);
      } else {
        waiting_for_key_ = false;
        if (result->has_value()) output_(std::move(**result));
      }
      // Advances after a failed decode too: that packet is already gone, and the next pass looks
      // for a later key.
      ++next_;
      synced_ = true;
      continue;
    }
    // Lowest sequence number, which need not be the earliest arrival.
    const auto& oldest = buffer_.begin()->second;
    const bool old = now > oldest.arrival && now - oldest.arrival > kGapWait;
    if (!old && buffer_.size() < kGapPackets) return;  // wait for the missing packet
    waiting_for_key_ = true;
    synced_ = true;
    request_key(now);
  }
}

void DecoderChannel::push(DecoderInput input) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(input));
  }
  ready_.notify_one();
}

void DecoderChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
}

std::vector<DecoderInput> DecoderChannel::take(std::chrono::milliseconds wait, bool& closed) {
  std::unique_lock lock(mutex_);
  if (items_.empty() && !closed_) ready_.wait_for(lock, wait, [&] { return !items_.empty() || closed_; });
  // Worked out before the clear: items queued at closing are returned with `closed` false, and the
  // following call reports true.
  closed = closed_ && items_.empty();
  std::vector<DecoderInput> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

void DecoderHandle::push_packet(std::uint32_t seq, bool key, std::vector<std::uint8_t> payload) const {
  channel_->push(DecoderInput{std::move(payload), DecoderClock::now(), seq, key});
}

Result<DecoderHandle> spawn_decoder(ReorderDecoder::Output output, ReorderDecoder::RequestKey request_key) {
  auto channel = std::make_shared<DecoderChannel>();
  try {
    std::thread([channel, output = std::move(output), request_key = std::move(request_key)]() mutable {
      name_this_thread("tovra-video-dec");
      auto h264 = H264Decoder::create();
      if (!h264) {
        video_log().warn("video decoder unavailable: {}", h264.message());
        return;
      }
      auto& decoder = **h264;
      // `logic` refers to the decoder, so it is declared later and destroyed first.
      ReorderDecoder logic([&decoder](std::span<const std::uint8_t> p) { return decode_packet(decoder, p); },
                           std::move(output), std::move(request_key), DecoderClock::now());
      for (bool closed = false; !closed;) {
        for (auto& input : channel->take(std::chrono::milliseconds(30), closed)) logic.receive(std::move(input));
        if (!closed) logic.process(DecoderClock::now());
      }
    }).detach();
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return DecoderHandle(std::move(channel));
}

}  // namespace tovra::video
