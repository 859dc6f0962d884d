/*
 * Makes a FakeCloud act as an account with keys and one droplet, by installing handlers that
 * capture the world. A handler records what it saw and picks its answer from the knobs, holding
 * `mu` for both. Hooks are taken out under the lock but run after it is released, so a hook may
 * lock `mu` itself to change knobs; the answer is sent only once the hook returns.
 */
#include "host/tests/fake_cloud/droplet_world.h"

#include <fmt/format.h>

namespace tovra::host::fake_cloud {

DropletWorld::DropletWorld(FakeCloud& fake) {
  fake.on("POST", "/v2/account/keys", [this](const HttpRequest& r) {
    std::lock_guard lock(mu);
    // Recorded before the status is looked at, so refused keys show up too.
    posted_keys.push_back(r.body);
    if (key_post_status != 0) {
      return HttpResponse(key_post_status,
                          R"({"id":"unprocessable_entity","message":"SSH Key is already in use on your account"})");
    }
    return HttpResponse(201, fmt::format(R"({{"ssh_key":{{"id":{},"name":"Tovra","public_key":"x"}}}})", kNewKeyId));
  });
  fake.on("GET", "/v2/account/keys", [this](const HttpRequest&) {
    std::lock_guard lock(mu);
    std::string items;
    for (const auto& [id, line] : listed_keys) {
      // The line goes into the JSON unescaped, so it must not contain quotes or backslashes.
      items += fmt::format(R"({}{{"id":{},"name":"laptop","public_key":"{}"}})", items.empty() ? "" : ",", id, line);
    }
    return HttpResponse(200, fmt::format(R"({{"ssh_keys":[{}],"links":{{}}}})", items));
  });
  fake.on("POST", "/v2/droplets", [this](const HttpRequest& r) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mu);
      orders.push_back(r.body);
      // Copied, not moved: this hook runs for every order.
      hook = on_order;
    }
    if (hook) hook(r.body);
    return HttpResponse(202, fmt::format(R"({{"droplet":{{"id":{},"name":"d","status":"new","networks":{{"v4":[]}}}}}})",
                                         kDropletId));
  });
  fake.on("GET", fmt::format("/v2/droplets/{}", kDropletId), [this](const HttpRequest&) {
    std::function<void()> hook;
    std::string ip;
    {
      std::lock_guard lock(mu);
      // Scripted answers count as polls too. With two of them and polls_before_active = 4, polls 1
      // and 2 are scripted, poll 3 says "new" and poll 4 "active".
      ++polls;
      if (!poll_answers.empty()) {
        HttpResponse r = poll_answers.front();
        poll_answers.pop_front();
        return r;
      }
      if (polls < polls_before_active) {
        return HttpResponse(200, fmt::format(R"({{"droplet":{{"id":{},"status":"new"}}}})", kDropletId));
      }
      hook = std::move(on_active);
      // A moved-from std::function has an unspecified state; clearing it makes sure the hook runs
      // once.
      on_active = nullptr;
      // Read before the hook runs, so an address set by the hook appears from the next poll on.
      ip = address;
    }
    if (hook) hook();
    return HttpResponse(
        200, fmt::format(R"({{"droplet":{{"id":{},"status":"active","networks":{{"v4":[)"
                         R"({{"ip_address":"10.10.0.5","type":"private"}},{{"ip_address":"{}","type":"public"}}]}}}}}})",
                         kDropletId, ip));
  });
  fake.on("DELETE", fmt::format("/v2/droplets/{}", kDropletId), [this](const HttpRequest&) {
    std::lock_guard lock(mu);
    return HttpResponse(delete_status, delete_status == 204 ? "" : R"({"id":"x","message":"nope"})");
  });
}

}  // namespace tovra::host::fake_cloud
