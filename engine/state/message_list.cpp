/*
 * Keeps messages sorted by id, so that lookup, replacement and removal all start from the same
 * binary search. A history page is sorted and stripped of duplicates first, then split into a
 * block for the front and messages placed singly.
 */
#include "engine/state/message_list.h"

#include <algorithm>

namespace tovra::state {

// Gives the first message whose id is not below `id`, possibly the end, so callers must check for
// a match.
std::deque<Message>::iterator MessageList::lower_bound(std::int64_t id) {
  return std::lower_bound(messages_.begin(), messages_.end(), id,
                          [](const Message& m, std::int64_t wanted) { return m.id < wanted; });
}

Message* MessageList::find(std::int64_t id) {
  auto it = lower_bound(id);
  return it != messages_.end() && it->id == id ? &*it : nullptr;
}

const Message* MessageList::find(std::int64_t id) const { return const_cast<MessageList*>(this)->find(id); }

void MessageList::upsert(Message message) {
  auto it = lower_bound(message.id);
  if (it != messages_.end() && it->id == message.id)
    *it = std::move(message);
  else
    messages_.insert(it, std::move(message));
}

void MessageList::merge(std::vector<Message> page) {
  // The sort must be stable: equal ids keep their page order, which lets the later one overwrite
  // the earlier.
  std::stable_sort(page.begin(), page.end(), [](const Message& a, const Message& b) { return a.id < b.id; });
  // Of equal ids the last one given wins.
  std::vector<Message> unique;
  unique.reserve(page.size());
  for (auto& m : page) {
    if (!unique.empty() && unique.back().id == m.id)
      unique.back() = std::move(m);
    else
      unique.push_back(std::move(m));
  }
  auto older = unique.begin();
  // With nothing held, the whole page is the front block.
  if (messages_.empty())
    older = unique.end();
  else
    while (older != unique.end() && older->id < messages_.front().id) ++older;
  // With 50 and 60 held, a page of 40, 45, 50 and 70 puts 40 and 45 here; 50 is then replaced and
  // 70 appended.
  messages_.insert(messages_.begin(), std::make_move_iterator(unique.begin()), std::make_move_iterator(older));
  for (auto it = older; it != unique.end(); ++it) upsert(std::move(*it));
}

bool MessageList::remove(std::int64_t id) {
  auto it = lower_bound(id);
  if (it == messages_.end() || it->id != id) return false;
  messages_.erase(it);
  return true;
}

std::optional<std::int64_t> MessageList::oldest_id() const {
  if (messages_.empty()) return std::nullopt;
  return messages_.front().id;
}

std::optional<std::int64_t> MessageList::newest_id() const {
  if (messages_.empty()) return std::nullopt;
  return messages_.back().id;
}

}  // namespace tovra::state
