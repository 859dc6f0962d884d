// First frames of file streams from the network: decoding must never crash,
// leak or read past the body, and what decodes must survive a write and a
// second decode unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/framing.h"
#include "server/codec/file_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovra;
  auto request = framing::decode_file_request(std::span<const std::uint8_t>(data, size));
  if (!request.ok()) {
    (void)request.error().text_for_log();
    return 0;
  }
  auto bytes = framing::encode_file_request(*request);
  auto again = framing::decode_file_request(std::span<const std::uint8_t>(bytes).subspan(4));
  if (!again.ok() || !(*again == *request)) std::abort();
  return 0;
}
