#pragma once
// The closed sets of named values of the protocol and of config.json.
// A value's number is its index in the declaration order; on the wire and in
// files a value always travels as its name (see enum_names.h).
#include <cstdint>

namespace tovra {

enum class ChannelKind : std::uint8_t { Text = 0, Voice = 1 };
enum class MemberRole : std::uint8_t { Member = 0, Admin = 1, Owner = 2 };
enum class RelationKind : std::uint8_t { Friend = 0, Incoming = 1, Outgoing = 2, Blocked = 3 };
enum class TrackKind : std::uint8_t { Mic = 0, Camera = 1, Screen = 2, ScreenAudio = 3 };
enum class FileKind : std::uint8_t { Attachment = 0, Avatar = 1 };
enum class BugStatus : std::uint8_t { New = 0, Approved = 1, Rejected = 2, Fixed = 3 };
enum class ErrorCode : std::uint8_t {
  BadRequest = 0,
  Unauthorized = 1,
  Forbidden = 2,
  NotFound = 3,
  InviteInvalid = 4,
  Banned = 5,
  RateLimited = 6,
  VersionMismatch = 7,
  Internal = 8,
};

// Settings enumerations of config.json.
enum class InputMode : std::uint8_t { VoiceActivity = 0, PushToTalk = 1 };
enum class NoiseSuppression : std::uint8_t { Off = 0, Standard = 1, Strong = 2, Isolation = 3 };
enum class CameraQuality : std::uint8_t { Low = 0, Standard = 1, High = 2 };
enum class ScreenPreset : std::uint8_t { Saver = 0, Standard = 1, Smooth = 2, Sharp = 3 };

}  // namespace tovra
