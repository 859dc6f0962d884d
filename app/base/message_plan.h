#pragma once
// The message list's rows as a plan: which intro or loading line opens it,
// where day and NEW dividers go, which messages collapse into runs of
// blocked authors, which rows are grouped under the author line before them,
// and the messages still being sent after the history. Pure: made from the
// conversation's record each frame; the list draws only the rows the scroll
// window shows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state/channel_view.h"

namespace tovra::chat {

// Two messages of one author less than this apart share one author line.
inline constexpr std::int64_t kGroupWindowMs = 420'000;

enum class RowKind : std::uint8_t { Intro, LoadingOlder, DayDivider, NewDivider, BlockedRun, Message, Pending };

struct PlanRow {
  RowKind kind = RowKind::Message;
  // Message, BlockedRun (its first message), DayDivider (the message it
  // stands before): index into the history; Pending: index into the pending list.
  std::size_t index = 0;
  std::int64_t id = 0;    // the message id (for a run, its first message's)
  std::int64_t time = 0;  // DayDivider: the message's time, for its label
  std::size_t run = 0;    // BlockedRun: messages in the run
  bool expanded = false;  // BlockedRun: shown in full below
  bool grouped = false;   // Message: under the previous author line
  bool operator==(const PlanRow&) const = default;
};

struct PlanInput {
  const state::ChannelView& view;
  std::optional<std::int64_t> marker;  // the first unread message id
  std::string_view own_id;
  const std::set<std::string, std::less<>>& blocked;
  const std::set<std::int64_t>& expanded;  // first ids of revealed blocked runs
  std::int64_t now = 0;                    // for times out of the calendar's range
};

std::vector<PlanRow> message_list_plan(const PlanInput& in);

}  // namespace tovra::chat
