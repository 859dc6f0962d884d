// Control-frame bodies from the network: decoding must never crash, leak or
// read past the body, and whatever decodes must survive the client's writer
// and decode again to the same value.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "proto/framing.h"
#include "server/codec/control_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovra;
  auto frame = framing::decode_client_frame(std::span<const std::uint8_t>(data, size));
  if (!frame.ok()) {
    (void)frame.error().text_for_log();
    return 0;
  }
  auto bytes = framing::encode_client_frame(*frame);
  auto again = framing::decode_client_frame(std::span<const std::uint8_t>(bytes).subspan(4));
  if (!again.ok() || again->id != frame->id || !(again->req == frame->req)) std::abort();
  return 0;
}
