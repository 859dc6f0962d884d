#pragma once
// The records read from DigitalOcean's JSON answers: account, regions,
// sizes, SSH keys, droplets with their addresses, the paging links of a list
// and the body of an error answer. Only read, never written.
//
// Reading is lenient about what the provider adds or leaves out (unknown
// keys are skipped, absent keys take their defaults) and strict about what
// it sends: a wrong JSON type, a null where a value is required, a number
// with a fraction or exponent where an integer is expected, or one out of
// range fails the whole answer. A key repeated inside a single-record answer
// fails it; inside an element of a list page the last value counts.
//
// Plain values; pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/result.h"

namespace tovra::host::digitalocean {

struct Account {
  std::string email;
  std::string status;  // "locked" refuses the account
  std::string status_message;
  bool email_verified = false;
  std::uint32_t droplet_limit = 0;
  bool operator==(const Account&) const = default;
};

struct Region {
  std::string slug;
  std::string name;
  bool available = false;
  std::vector<std::string> sizes;  // size slugs offered here
  bool operator==(const Region&) const = default;
};

struct Size {
  std::string slug;
  std::uint32_t memory = 0;  // MB
  std::uint32_t vcpus = 0;
  std::uint32_t disk = 0;    // GB
  double transfer = 0;       // TB a month
  double price_monthly = 0;  // US dollars
  std::vector<std::string> regions;
  bool available = false;
  std::string description;
  bool operator==(const Size&) const = default;
};

struct SshKey {
  std::uint64_t id = 0;
  std::string public_key;  // an OpenSSH public-key line
  bool operator==(const SshKey&) const = default;
};

struct Address {
  std::string ip_address;
  std::string type;  // "public", "private"
  bool operator==(const Address&) const = default;
};

struct Networks {
  std::vector<Address> v4;
  bool operator==(const Networks&) const = default;
};

struct Droplet {
  std::uint64_t id = 0;
  std::string name;
  std::string status;  // "new", "active", ...
  Networks networks;
  bool operator==(const Droplet&) const = default;
};

struct Pages {
  std::optional<std::string> next;  // the following page's full address
};

struct Links {
  std::optional<Pages> pages;
};

// The body of an error answer.
struct Body {
  std::string id;
  std::string message;
};

// A single-record answer: the object's member `key`, required once, read as
// R. Failures: the JSON reader's reason with its line and column ("missing
// field `account`", "duplicate field `slug`", "invalid type: ..., expected
// struct Account").
template <class R>
Result<R> read_single(std::string_view text, std::string_view key);

// One list page: the member `key` read as a list of R (a page that is not an
// object or lacks the member reads as null there, and fails), and the next
// page's address from `links` (none when `links` is absent or doesn't read).
template <class R>
struct ListPage {
  std::vector<R> items;
  std::optional<std::string> next;
};
template <class R>
Result<ListPage<R>> read_list_page(std::string_view text, std::string_view key);

// An error answer's body: an object whose `id` and `message`, where
// present, are texts, each at most once. None otherwise.
std::optional<Body> read_error_body(std::string_view text);

}  // namespace tovra::host::digitalocean
