#pragma once
// The payload records that travel inside events and requests. Plain values:
// the server's store fills them and its codec writes them; the client's codec
// reads them. Optional keys that the writer leaves out are std::nullopt or an
// empty list here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/enums.h"

namespace tovra {

using Bytes = std::vector<std::uint8_t>;

struct Channel {
  std::int64_t id = 0;
  ChannelKind kind = ChannelKind::Text;
  std::string name;
  std::string topic;
  std::int32_t position = 0;
  std::optional<std::int64_t> last_message;
  std::optional<std::string> last_from;
  bool operator==(const Channel&) const = default;
};

struct Member {
  std::string user_id;
  std::string name;
  MemberRole role = MemberRole::Member;
  bool online = false;
  std::int64_t joined_at = 0;
  std::vector<std::int64_t> roles;  // custom role ids
  std::optional<std::string> avatar;  // file id
  bool operator==(const Member&) const = default;
};

struct RoleDef {
  std::int64_t id = 0;
  std::string name;
  std::uint32_t color = 0;
  std::int32_t position = 0;
  std::uint64_t perms = 0;
  bool hoist = false;
  bool operator==(const RoleDef&) const = default;
};

struct Attachment {
  std::string id;  // file id
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Attachment&) const = default;
};

struct Reaction {
  std::string emoji;
  std::vector<std::string> users;  // in the order they reacted
  bool operator==(const Reaction&) const = default;
};

struct Message {
  std::int64_t id = 0;
  std::int64_t channel_id = 0;
  std::string author;
  std::string content;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> edited_at;
  std::optional<std::int64_t> reply_to;
  std::vector<Reaction> reactions;
  std::vector<Attachment> attachments;
  bool operator==(const Message&) const = default;
};

struct TrackInfo {
  std::uint8_t id = 0;  // the track byte of media packets
  TrackKind kind = TrackKind::Mic;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::vector<std::uint32_t> viewers;  // voice sessions
  bool operator==(const TrackInfo&) const = default;
};

struct VoiceParticipant {
  std::uint32_t session = 0;
  std::string user_id;
  std::int64_t channel_id = 0;
  bool self_mute = false;
  bool self_deaf = false;
  std::vector<TrackInfo> tracks;
  std::string e2ee_pub;  // as the client sent it
  std::string e2ee_sig;
  bool operator==(const VoiceParticipant&) const = default;
};

struct SelfVoiceState {
  bool self_mute = false;
  bool self_deaf = false;
  bool operator==(const SelfVoiceState&) const = default;
};

struct BugReport {
  std::string title;
  std::string body;
  std::string app_version;
  std::string os;
  std::string log;
  bool operator==(const BugReport&) const = default;
};

struct BugEntry {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  BugStatus status = BugStatus::New;
  BugReport report;
  bool operator==(const BugEntry&) const = default;
};

struct Relation {
  std::string user_id;
  RelationKind kind = RelationKind::Friend;
  bool operator==(const Relation&) const = default;
};

// The reading user's relation with another, or none.
using RelationState = std::optional<RelationKind>;

struct Dm {
  std::int64_t id = 0;
  std::string with;  // the other member's user id
  std::optional<std::int64_t> last_message;
  std::optional<std::string> last_from;
  bool operator==(const Dm&) const = default;
};

struct CustomEmoji {
  std::string id;  // file id of the picture
  std::string name;
  bool animated = false;
  std::string by;  // user id of who added it
  bool operator==(const CustomEmoji&) const = default;
};

struct ServerInfo {
  std::string name;
  std::string description;
  std::string fingerprint;  // URL-safe Base64 of the certificate's SHA-256
  std::optional<std::string> icon;
  std::vector<CustomEmoji> emojis;
  bool bug_reports = false;
  std::uint64_t new_bug_reports = 0;
  std::string giphy_key;
  bool operator==(const ServerInfo&) const = default;
};

struct WrappedKey {
  std::uint32_t to = 0;  // recipient voice session
  Bytes nonce;           // 12 bytes
  Bytes ct;              // 48 bytes
  bool operator==(const WrappedKey&) const = default;
};

}  // namespace tovra
