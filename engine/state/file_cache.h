#pragma once
// The engine's in-memory cache of server files (attachments, profile
// pictures, icons, emoji), which the interface draws from every frame.
//
// Entries are keyed by (server key, file id): one server can never replace
// what another one's ids show. Only Ready entries count toward the limit; the
// oldest Ready entry (by when it became Ready) goes first. Lives in
// EngineShared behind its own mutex (`files_mu`); every method here expects
// the caller to hold it and takes no lock of its own.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "proto/records.h"

namespace tovra::state {

// What the cache knows of one file.
struct FileState {
  enum class Kind { Missing, Loading, Ready, Failed };
  Kind kind = Kind::Missing;
  std::shared_ptr<const Bytes> bytes;  // Ready: shared, never copied
  std::string error;                   // Failed: why the download failed

  static FileState missing() { return {}; }
  static FileState loading() { return {Kind::Loading, nullptr, {}}; }
  static FileState ready(std::shared_ptr<const Bytes> b) { return {Kind::Ready, std::move(b), {}}; }
  static FileState failed(std::string why) { return {Kind::Failed, nullptr, std::move(why)}; }
};

class FileCache {
 public:
  // Ready bytes held at most after any insertion: 300 MiB.
  static constexpr std::uint64_t kLimit = 314'572'800;

  // A copy of the entry (Ready shares the bytes); Missing when absent.
  // Reading does not change the eviction order.
  FileState get(std::string_view server, std::string_view id) const;
  // The entry becomes Loading, whatever it was.
  void mark_loading(std::string server, std::string id);
  // The entry becomes `state` (used for Failed). A Ready `state` is stored
  // through insert_ready; Missing removes the entry.
  void insert(std::string server, std::string id, FileState state);
  // The entry becomes Ready. A replaced Ready entry keeps its place in the
  // eviction order; any other is placed last. Then the oldest Ready entries
  // go while the total is above kLimit (the new one too, when it alone is
  // larger).
  void insert_ready(std::string server, std::string id, std::shared_ptr<const Bytes> bytes);
  // The entry goes (a later fetch downloads it again).
  void remove(std::string_view server, std::string_view id);

  // Bytes of the Ready entries.
  std::uint64_t total() const { return total_; }

 private:
  using Key = std::pair<std::string, std::string>;  // (server key, file id)
  // Orders keys and (server, id) views alike, so lookups need no copies.
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const std::string_view a1 = a.first, b1 = b.first;
      return a1 != b1 ? a1 < b1 : std::string_view(a.second) < std::string_view(b.second);
    }
  };
  using View = std::pair<std::string_view, std::string_view>;
  struct Entry {
    FileState state;
    std::list<Key>::iterator place;  // in ready_order_; valid only while Ready
  };
  void drop(std::map<Key, Entry, KeyLess>::iterator it);

  std::map<Key, Entry, KeyLess> entries_;  // Missing is never stored
  std::list<Key> ready_order_;                 // Ready ids, oldest first
  std::uint64_t total_ = 0;                    // sum of the Ready sizes
};

}  // namespace tovra::state
