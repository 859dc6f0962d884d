// Feeds arbitrary bytes to the two frame-body decoders of the client: the
// control stream's ServerFrame (with every event and record reader behind
// it) and a file stream's FileReply. A fault must come back as a value.
#include <cstdint>
#include <span>

#include "proto/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> body(data, size);
  (void)tovra::framing::decode_server_frame(body);
  (void)tovra::framing::decode_file_reply(body);
  return 0;
}
