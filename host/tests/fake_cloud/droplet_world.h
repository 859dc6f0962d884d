#pragma once
// A DigitalOcean account on a FakeCloud for the droplet tests: account keys
// (added, or refused with a status and then listed), one droplet ordered by
// POST /v2/droplets, polled until it is active with a private and then a
// public address, deleted by id. Knobs for each answer; hooks for the test
// to act on the order and on the moment the droplet comes up.
//
// Handlers run on the fake's thread; the knobs are read there under the
// world's mutex, so set them before the calls they shape.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/tests/fake_cloud/fake_cloud.h"

namespace tovra::host::fake_cloud {

struct DropletWorld {
  static constexpr std::uint64_t kDropletId = 1001;
  static constexpr std::uint64_t kNewKeyId = 42;

  // Installs the routes on `fake`; the world must outlive it.
  explicit DropletWorld(FakeCloud& fake);

  std::mutex mu;  // guards the fields below
  // POST /v2/account/keys: 0 adds the key (id kNewKeyId); else this status
  // with an error body.
  int key_post_status = 0;
  // GET /v2/account/keys: these (id, public line) pairs.
  std::vector<std::pair<std::uint64_t, std::string>> listed_keys;
  // GET /v2/droplets/{id}: these answers first, one per poll, then "new"
  // until `polls_before_active` polls were made, then "active" with a
  // private address and `address` as the public one.
  std::deque<HttpResponse> poll_answers;
  int polls_before_active = 1;
  std::string address = "127.0.0.1";
  // DELETE /v2/droplets/{id}: this status.
  int delete_status = 204;

  // Called with the order's JSON body before it is answered.
  std::function<void(const std::string&)> on_order;
  // Called once, before the first "active" answer.
  std::function<void()> on_active;

  // What was seen.
  int polls = 0;
  std::vector<std::string> orders;        // POST /v2/droplets bodies
  std::vector<std::string> posted_keys;   // POST /v2/account/keys bodies
};

}  // namespace tovra::host::fake_cloud
