#pragma once
// A channel's held messages: sorted by ascending id, at most one per id,
// found, replaced and removed by binary search. A deque, so that the two
// common growths stay cheap in a long channel: new messages at the end and
// older history pages at the front. Not thread-safe: it lives inside
// SharedState under its lock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <deque>
#include <vector>

#include "proto/records.h"

namespace tovra::state {

class MessageList {
 public:
  // The message with `id`, or null. The pointer lasts until the next change.
  const Message* find(std::int64_t id) const;
  Message* find(std::int64_t id);

  // Replaces the message with the same id, or inserts it at its sorted place.
  void upsert(Message message);

  // Puts in every message of a history page (any order; of equal ids in
  // the page the last wins), as upsert does one by one. The part of the
  // page older than every held message goes in as one block.
  void merge(std::vector<Message> page);

  // Removes the message with `id`; false when there was none.
  bool remove(std::int64_t id);

  void clear() { messages_.clear(); }
  bool empty() const { return messages_.empty(); }
  std::size_t size() const { return messages_.size(); }

  // Lowest and highest held id; none when empty.
  std::optional<std::int64_t> oldest_id() const;
  std::optional<std::int64_t> newest_id() const;

  // The messages in ascending id order.
  const std::deque<Message>& messages() const { return messages_; }
  std::deque<Message>::const_iterator begin() const { return messages_.begin(); }
  std::deque<Message>::const_iterator end() const { return messages_.end(); }

 private:
  std::deque<Message>::iterator lower_bound(std::int64_t id);
  std::deque<Message> messages_;  // ascending id, unique
};

}  // namespace tovra::state
