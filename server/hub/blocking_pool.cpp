#include "server/hub/blocking_pool.h"

namespace tovra::hub {

asio::thread_pool& blocking_pool() {
  // Disk work is short and bounded per connection (four transfers at most);
  // a handful of threads keeps a slow disk from holding up every upload.
  static asio::thread_pool pool(4);
  return pool;
}

void finish_blocking_work() { blocking_pool().join(); }

}  // namespace tovra::hub
