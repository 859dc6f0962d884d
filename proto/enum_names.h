#pragma once
// Value names of every enumeration (enums.h), in index order, and their
// readers. Names are exact and case-sensitive: nothing is trimmed or folded
// and no number stands in for a name.
//
//   enum_name(ChannelKind::Voice)           -> "voice"
//   parse_name<ChannelKind>("voice")        -> ChannelKind::Voice
//   parse_name<ChannelKind>("Voice")        -> fault "unknown variant `Voice`,
//                                              expected `text` or `voice`"
//
// Readers (through json::Codec<E>, so any record field of an enum type uses
// them):
// - buffered context (protocol enums inside events and requests): a string,
//   or an object with exactly one member whose value is null or {} ("map
//   with a single key" otherwise; a member value of another kind: expected
//   "unit"); any other kind: expected "string or map".
// - direct context (config.json settings): a string, or {"Name": null}.
// Writers always write the plain string.
//
// Thread: stateless.
#include <array>
#include <string_view>

#include "proto/enums.h"
#include "proto/json_codec.h"
#include "proto/result.h"

namespace tovra {

namespace json {

template <>
struct EnumInfo<ChannelKind> {
  static constexpr std::array<std::string_view, 2> names{"text", "voice"};
};
template <>
struct EnumInfo<MemberRole> {
  static constexpr std::array<std::string_view, 3> names{"member", "admin", "owner"};
};
template <>
struct EnumInfo<RelationKind> {
  static constexpr std::array<std::string_view, 4> names{"friend", "incoming", "outgoing", "blocked"};
};
template <>
struct EnumInfo<TrackKind> {
  static constexpr std::array<std::string_view, 4> names{"mic", "camera", "screen", "screen_audio"};
};
template <>
struct EnumInfo<FileKind> {
  static constexpr std::array<std::string_view, 2> names{"attachment", "avatar"};
};
template <>
struct EnumInfo<BugStatus> {
  static constexpr std::array<std::string_view, 4> names{"new", "approved", "rejected", "fixed"};
};
template <>
struct EnumInfo<ErrorCode> {
  static constexpr std::array<std::string_view, 9> names{
      "bad_request", "unauthorized",  "forbidden",        "not_found", "invite_invalid",
      "banned",      "rate_limited",  "version_mismatch", "internal"};
};
template <>
struct EnumInfo<InputMode> {
  static constexpr std::array<std::string_view, 2> names{"VoiceActivity", "PushToTalk"};
};
template <>
struct EnumInfo<NoiseSuppression> {
  static constexpr std::array<std::string_view, 4> names{"Off", "Standard", "Strong", "Isolation"};
};
template <>
struct EnumInfo<CameraQuality> {
  static constexpr std::array<std::string_view, 3> names{"Low", "Standard", "High"};
};
template <>
struct EnumInfo<ScreenPreset> {
  static constexpr std::array<std::string_view, 4> names{"Saver", "Standard", "Smooth", "Sharp"};
};

}  // namespace json

using json::enum_name;

// The value for a name; the fault text is the unknown-variant text.
template <json::NamedEnum E>
Result<E> parse_name(std::string_view text) {
  E out{};
  if (json::Status s = json::parse_enum(text, out); !s) return make_error(s.error().text());
  return out;
}

// Readers of the two contexts; faults as json::Codec<E> gives them.
template <json::NamedEnum E>
json::Status read_enum(const json::Value& v, E& out) {
  return json::Codec<E>::read(v, out);
}
template <json::NamedEnum E>
json::Status read_enum(json::Reader& r, E& out) {
  return json::Codec<E>::read(r, out);
}

}  // namespace tovra
