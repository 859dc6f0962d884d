#pragma once
// What a brand-new community is given at its first start, written by
// Db::initialize_community in one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/enums.h"

namespace tovra::db {

struct NewChannel {
  std::string name;
  std::uint8_t kind = 0;  // 0 text, 1 voice
};

struct NewInvite {
  std::string code;
  std::optional<std::uint32_t> max_uses;   // none: unlimited
  std::optional<std::int64_t> expires_at;  // Unix ms; none: never
  MemberRole grants_role = MemberRole::Member;
};

struct NewCommunity {
  std::string name;         // meta "name"
  std::string description;  // meta "description"
  std::vector<NewChannel> channels;  // created in this order
  NewInvite default_invite;  // its code also becomes meta "default_invite"
  NewInvite owner_invite;
  std::string created_by = "server";  // creator of both invites
};

}  // namespace tovra::db
