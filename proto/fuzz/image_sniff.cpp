// Image sniffing on hostile bytes: never reads past the input, and the
// three answers agree with each other. Also feeds the same bytes to the text
// cleaner, whose output must be valid UTF-8 within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "proto/image_sniff.h"
#include "proto/text.h"
#include "proto/text_clean.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto mime = tovra::control::image_mime(bytes);
  auto dims = tovra::control::image_size(bytes);
  bool allowed = tovra::control::image_allowed(bytes);
  if (dims && !mime) std::abort();
  if (allowed) {
    if (!dims) std::abort();
    if (dims->width < 1 || dims->width > 8192 || dims->height < 1 || dims->height > 8192) std::abort();
  }

  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t limit = size == 0 ? 0 : data[0] % 40;
  auto cleaned = tovra::control::clean_text(text, limit);
  if (cleaned) {
    if (cleaned->empty() || !tovra::text::is_valid_utf8(*cleaned)) std::abort();
    if (tovra::text::count_code_points(*cleaned) > limit) std::abort();
    if (cleaned->front() == ' ') std::abort();
  }
  auto stripped = tovra::control::strip_invisible(text);
  if (!tovra::text::is_valid_utf8(stripped)) std::abort();
  return 0;
}
