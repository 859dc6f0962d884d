/*
 * Stores file states in a map and keeps the Ready ones in a second, age-ordered list, with a
 * running byte total. Each change to an entry updates all three together, because eviction takes
 * its victims from the list and its stopping point from the total.
 */
#include "engine/state/file_cache.h"

namespace tovra::state {
namespace {

std::uint64_t size_of(const FileState& s) { return s.bytes ? s.bytes->size() : 0; }

}  // namespace

FileState FileCache::get(std::string_view server, std::string_view id) const {
  auto it = entries_.find(View(server, id));
  return it == entries_.end() ? FileState::missing() : it->second.state;
}

void FileCache::mark_loading(std::string server, std::string id) {
  insert(std::move(server), std::move(id), FileState::loading());
}

void FileCache::insert(std::string server, std::string id, FileState state) {
  if (state.kind == FileState::Kind::Ready) {
    insert_ready(std::move(server), std::move(id), std::move(state.bytes));
    return;
  }
  auto it = entries_.find(View(server, id));
  if (state.kind == FileState::Kind::Missing) {
    if (it != entries_.end()) drop(it);
    return;
  }
  if (it == entries_.end()) {
    // The end iterator only fills the field: an entry that is not Ready has no place in the list.
    entries_.emplace(Key(std::move(server), std::move(id)), Entry{std::move(state), ready_order_.end()});
    return;
  }
  // The entry leaves the Ready count when it was Ready.
  if (it->second.state.kind == FileState::Kind::Ready) {
    total_ -= size_of(it->second.state);
    ready_order_.erase(it->second.place);
  }
  it->second = Entry{std::move(state), ready_order_.end()};
}

void FileCache::insert_ready(std::string server, std::string id, std::shared_ptr<const Bytes> bytes) {
  FileState state = FileState::ready(std::move(bytes));
  // The new size is added before a replaced one is subtracted, so the unsigned total cannot dip
  // below zero. Eviction waits until the entry is stored: with three files of 120 MiB, the total
  // of 360 MiB passes the limit and the oldest goes, leaving 240.
  total_ += size_of(state);
  auto it = entries_.find(View(server, id));
  if (it == entries_.end()) {
    Key key(std::move(server), std::move(id));
    // The list gets its own copy of the key, which is then moved into the map.
    auto place = ready_order_.insert(ready_order_.end(), key);
    entries_.emplace(std::move(key), Entry{std::move(state), place});
  } else if (it->second.state.kind == FileState::Kind::Ready) {
    total_ -= size_of(it->second.state);
    it->second.state = std::move(state);
  } else {
    it->second = Entry{std::move(state), ready_order_.insert(ready_order_.end(), it->first)};
  }
  while (total_ > kLimit && !ready_order_.empty()) drop(entries_.find(ready_order_.front()));
}

void FileCache::remove(std::string_view server, std::string_view id) {
  auto it = entries_.find(View(server, id));
  if (it != entries_.end()) drop(it);
}

void FileCache::drop(std::map<Key, Entry, KeyLess>::iterator it) {
  if (it->second.state.kind == FileState::Kind::Ready) {
    total_ -= size_of(it->second.state);
    // The list node goes first, while the map entry still holds its iterator.
    ready_order_.erase(it->second.place);
  }
  entries_.erase(it);
}

}  // namespace tovra::state
