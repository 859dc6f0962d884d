/*
 * Turns a conversation's record into a flat list of rows in one forward pass over the history,
 * then adds the pending messages. The pass carries the last message shown outside a blocked run
 * and its day, from which dividers and grouping follow, and a marker that the first NEW divider
 * uses up. Rows refer to messages by index, so a plan fits only the record it was made from.
 */
#include "app/base/message_plan.h"

#include "app/base/message_texts.h"

namespace tovra::chat {
namespace {

// Local days of message times. Every time zone offset and change falls on a
// quarter hour, so two times in one quarter hour share a day: the last
// quarter's answer saves the calendar look-up for most messages.
class DayOf {
 public:
  explicit DayOf(std::int64_t now) : now_(now) {}
  std::int64_t operator()(std::int64_t ms) {
    // Rounds towards the past: -1 ms gives -900000 / 900000 = -1, where plain division would give
    // 0 and merge the quarters on either side of 1970.
    const std::int64_t q = ms >= 0 ? ms / kQuarter : (ms - kQuarter + 1) / kQuarter;
    if (!have_ || q != quarter_) {
      day_ = local_day(ms, now_);
      quarter_ = q;
      have_ = true;
    }
    return day_;
  }

 private:
  static constexpr std::int64_t kQuarter = 15 * 60 * 1000;
  std::int64_t now_;
  std::int64_t quarter_ = 0;
  std::int64_t day_ = 0;
  bool have_ = false;
};

}  // namespace

std::vector<PlanRow> message_list_plan(const PlanInput& in) {
  const auto& msgs = in.view.messages.messages();
  std::vector<PlanRow> rows;
  rows.reserve(msgs.size() + in.view.pending.size() + 8);

  if (in.view.complete || (msgs.empty() && in.view.live))
    rows.push_back({.kind = RowKind::Intro});
  else if (in.view.loading)
    rows.push_back({.kind = RowKind::LoadingOlder});

  DayOf day_of(in.now);
  std::optional<std::int64_t> marker = in.marker;
  const Message* prev = nullptr;
  std::int64_t prev_day = 0;
  for (std::size_t i = 0; i < msgs.size();) {
    const Message& m = msgs[i];
    if (!in.blocked.empty() && in.blocked.contains(m.author)) {
      std::size_t end = i + 1;
      while (end < msgs.size() && in.blocked.contains(msgs[end].author)) ++end;
      const bool open = in.expanded.contains(m.id);
      rows.push_back({.kind = RowKind::BlockedRun, .index = i, .id = m.id, .run = end - i, .expanded = open});
      if (open)
        for (std::size_t k = i; k < end; ++k)
          rows.push_back({.kind = RowKind::Message, .index = k, .id = msgs[k].id, .grouped = false});
      // Without a previous message, the next one gets a day divider even on the same day and
      // starts its own author line.
      prev = nullptr;
      i = end;
      continue;
    }
    const std::int64_t day = day_of(m.created_at);
    bool divided = false;
    if (!prev || day != prev_day) {
      rows.push_back({.kind = RowKind::DayDivider, .index = i, .id = m.id, .time = m.created_at});
      divided = true;
    }
    // The marked message may be absent, blocked or the user's own, so any later id from someone
    // else also takes the divider.
    if (marker && m.id >= *marker && m.author != in.own_id) {
      rows.push_back({.kind = RowKind::NewDivider, .index = i, .id = m.id});
      marker.reset();
      divided = true;
    }
    // Messages 419,999 ms apart can still group; at 420,000 ms a new author line starts.
    const bool grouped = !divided && prev && !m.reply_to && m.author == prev->author &&
                         m.created_at - prev->created_at < kGroupWindowMs;
    rows.push_back({.kind = RowKind::Message, .index = i, .id = m.id, .grouped = grouped});
    prev = &m;
    prev_day = day;
    ++i;
  }
  for (std::size_t p = 0; p < in.view.pending.size(); ++p) rows.push_back({.kind = RowKind::Pending, .index = p});
  return rows;
}

}  // namespace tovra::chat
