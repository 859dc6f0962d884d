/*
 * Changes case by decoding UTF-8 to ICU's UTF-16, mapping it there and encoding it back; the root
 * locale keeps the result independent of the user's language.
 */
#include "app/base/text_case.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tovra::app {
namespace {

// ICU replaces malformed bytes with U+FFFD, so bad input comes back altered instead of failing.
icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string upper_case(std::string_view utf8) {
  icu::UnicodeString u = from_utf8(utf8);
  return to_utf8(u.toUpper(icu::Locale::getRoot()));
}

std::string lower_case(std::string_view utf8) {
  // Plain ASCII lowers byte by byte the same way, without the round trip
  // through UTF-16.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = from_utf8(utf8);
  return to_utf8(u.toLower(icu::Locale::getRoot()));
}

}  // namespace tovra::app
