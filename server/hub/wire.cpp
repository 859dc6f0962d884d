/*
 * Connects the hub to the framing codec: encoding is passed straight through, while a decoding
 * error is converted to the hub's FrameError.
 */
#include "server/hub/wire.h"

#include "server/codec/control_frames.h"

namespace tovra::hub {

Frame encode_frame(std::uint64_t re, const Event& ev) { return framing::encode_server_frame(re, ev); }

Result<ClientFrame, FrameError> decode_request(std::span<const std::uint8_t> body) {
  auto frame = framing::decode_client_frame(body);
  if (!frame) return FrameError::from_json(frame.error());
  return std::move(frame).value();
}

}  // namespace tovra::hub
