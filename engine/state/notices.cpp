/*
 * Collects notice texts from different threads until they are taken together. A full queue refuses
 * the newcomer and keeps the older texts.
 */
#include "engine/state/notices.h"

#include <utility>

namespace tovra::lib {

bool PendingNotices::push(std::string text) {
  std::lock_guard lock(mutex_);
  if (texts_.size() >= kMaxWaiting) return false;
  texts_.push_back(std::move(text));
  return true;
}

std::vector<std::string> PendingNotices::take_all() {
  std::lock_guard lock(mutex_);
  // The swap empties the queue under the same lock, so no text is lost or taken twice.
  return std::exchange(texts_, {});
}

PendingNotices& pending_notices() {
  static PendingNotices queue;
  return queue;
}

void queue_notice(std::string text) { pending_notices().push(std::move(text)); }

std::vector<std::string> take_queued_notices() { return pending_notices().take_all(); }

}  // namespace tovra::lib
