#pragma once
// The draw log a program writes through TOVRA_DRAW_LOG: one JSON object a
// line for every text, rectangle and tooltip of its last frame.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/json_value.h"

namespace tovra::test {

struct Logged {
  std::string kind, text, font;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0, size = 0;
  std::uint32_t colour = 0;
};

inline float log_number(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Unsigned: return static_cast<float>(v.as_unsigned());
    case json::Kind::Signed: return static_cast<float>(v.as_signed());
    case json::Kind::Float: return static_cast<float>(v.as_float());
    default: return 0;
  }
}

// Lines that don't parse are passed over.
inline std::vector<Logged> read_draw_log(const std::string& text) {
  std::vector<Logged> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    json::Arena arena;
    json::Value v;
    if (json::parse(std::string_view(text).substr(pos, nl - pos), arena, v).ok()) {
      Logged l;
      l.kind = std::string(v.find("kind")->as_text());
      l.text = std::string(v.find("text")->as_text());
      l.font = std::string(v.find("font")->as_text());
      l.size = log_number(*v.find("size"));
      const auto r = v.find("rect")->items();
      l.min_x = log_number(r[0]), l.min_y = log_number(r[1]), l.max_x = log_number(r[2]), l.max_y = log_number(r[3]);
      l.colour = static_cast<std::uint32_t>(std::stoul(std::string(v.find("colour")->as_text().substr(1)), nullptr, 16));
      out.push_back(std::move(l));
    }
    pos = nl + 1;
  }
  return out;
}

}  // namespace tovra::test
