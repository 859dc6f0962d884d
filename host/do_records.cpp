/*
 * JSON answers become plain records in two ways: read_single and read_error_body stream through a
 * Reader, while read_list_page parses the whole page first and reads each element from the parsed
 * values. Both rest on the RecordInfo tables, which tie JSON keys to members and have to be
 * declared before the readers that use them. The templates are defined here and not in the header,
 * so other source files can link only to the instantiations at the end.
 */
#include "host/do_records.h"

#include <algorithm>

#include "proto/json_codec.h"
#include "proto/json_reader.h"
#include "proto/json_value.h"

namespace tovra {
namespace json {
namespace {

namespace d = host::digitalocean;

// f64: any number; an integer is converted.
template <double d::Size::*M>
Field<d::Size> float_field(std::string_view key) {
  // The first reader serves a parsed Value and the second a streaming Reader. They have to accept
  // the same kinds of number, or a price would read on one path and fail on the other. Both 6 and
  // 6.0 are stored as 6.0.
  return custom_field<d::Size>(
      key, Default,
      [](const Value& v, d::Size& r) -> Status {
        switch (v.kind()) {
          case Kind::Unsigned: r.*M = static_cast<double>(v.as_unsigned()); return {};
          case Kind::Signed: r.*M = static_cast<double>(v.as_signed()); return {};
          case Kind::Float: r.*M = v.as_float(); return {};
          default: return Error::invalid_type(v.unexpected(), "f64");
        }
      },
      [](Reader& rd, d::Size& r) -> Status {
        Number n;
        if (Status s = rd.read_number(n, "f64"); !s) return s;
        // The kind says which member of n holds the number: u, i or f.
        r.*M = n.kind == Kind::Unsigned ? static_cast<double>(n.u)
               : n.kind == Kind::Signed ? static_cast<double>(n.i)
                                        : n.f;
        return {};
      },
      nullptr);
}

}  // namespace

// A new member of Account is filled only once it has an entry here. The name is what a type error
// shows, by way of struct_text. The tables below work the same way.
template <>
struct RecordInfo<d::Account> {
  static constexpr std::string_view name = "Account";
  static constexpr std::array fields{
      field<&d::Account::email>("email", Default),
      field<&d::Account::status>("status", Default),
      field<&d::Account::status_message>("status_message", Default),
      field<&d::Account::email_verified>("email_verified", Default),
      field<&d::Account::droplet_limit>("droplet_limit", Default),
  };
};

template <>
struct RecordInfo<d::Region> {
  static constexpr std::string_view name = "Region";
  static constexpr std::array fields{
      field<&d::Region::slug>("slug", Default),
      field<&d::Region::name>("name", Default),
      field<&d::Region::available>("available", Default),
      field<&d::Region::sizes>("sizes", Default),
  };
};

template <>
struct RecordInfo<d::Size> {
  static constexpr std::string_view name = "Size";
  // This array is const and not constexpr because float_field is not a constexpr function.
  static inline const std::array fields{
      field<&d::Size::slug>("slug", Default),
      field<&d::Size::memory>("memory", Default),
      field<&d::Size::vcpus>("vcpus", Default),
      field<&d::Size::disk>("disk", Default),
      float_field<&d::Size::transfer>("transfer"),
      float_field<&d::Size::price_monthly>("price_monthly"),
      field<&d::Size::regions>("regions", Default),
      field<&d::Size::available>("available", Default),
      field<&d::Size::description>("description", Default),
  };
};

template <>
struct RecordInfo<d::SshKey> {
  static constexpr std::string_view name = "SshKey";
  static constexpr std::array fields{
      field<&d::SshKey::id>("id", Default),
      field<&d::SshKey::public_key>("public_key", Default),
  };
};

template <>
struct RecordInfo<d::Address> {
  static constexpr std::string_view name = "Address";
  static constexpr std::array fields{
      field<&d::Address::ip_address>("ip_address", Default),
      field<&d::Address::type>("type", Default),
  };
};

template <>
struct RecordInfo<d::Networks> {
  static constexpr std::string_view name = "Networks";
  static constexpr std::array fields{field<&d::Networks::v4>("v4", Default)};
};

template <>
struct RecordInfo<d::Droplet> {
  static constexpr std::string_view name = "Droplet";
  static constexpr std::array fields{
      field<&d::Droplet::id>("id", Default),
      field<&d::Droplet::name>("name", Default),
      field<&d::Droplet::status>("status", Default),
      field<&d::Droplet::networks>("networks", Default),
  };
};

template <>
struct RecordInfo<d::Pages> {
  static constexpr std::string_view name = "Pages";
  static constexpr std::array fields{field<&d::Pages::next>("next", Default)};
};

// With Pages above, this gives the path links.pages.next. Both steps are optional members, so a
// missing key at either level leaves an empty optional, which read_list_page takes as no next
// page.
template <>
struct RecordInfo<d::Links> {
  static constexpr std::string_view name = "Links";
  static constexpr std::array fields{field<&d::Links::pages>("pages", Default)};
};

// Both texts default to empty, so the answer {} still reads as a Body, with nothing in it.
template <>
struct RecordInfo<d::Body> {
  static constexpr std::string_view name = "Body";
  static constexpr std::array fields{
      field<&d::Body::id>("id", Default),
      field<&d::Body::message>("message", Default),
  };
};

}  // namespace json

namespace host::digitalocean {
namespace {

// Objects only: the codec would also take a record written as an array.
template <class R>
json::Status read_object(json::Reader& r, R& out) {
  if (r.peek() != '{') return r.invalid_type(json::struct_text(json::RecordInfo<R>::name));
  return json::read_record(r, out);
}

// A list element from a parsed page, where a repeated key keeps its last
// value.
template <class R>
json::Status read_element(const json::Value& v, R& out) {
  if (!v.is_object()) return json::Error::invalid_type(v.unexpected(), json::struct_text(json::RecordInfo<R>::name));
  // Repeats are folded before the fields are read, so read_fields meets each key once.
  // {"slug":"a","slug":"b"} becomes a single pair, slug with "b", at the place of the first. The
  // search is linear, which suits the few keys of a record.
  std::vector<json::Pair> last;
  for (const json::Pair& m : v.members()) {
    auto same = std::find_if(last.begin(), last.end(), [&](const json::Pair& p) { return p.key == m.key; });
    if (same != last.end()) {
      same->value = m.value;
    } else {
      last.push_back(m);
    }
  }
  // The reset keeps old content of `out` from showing through where the element lacks a key.
  out = R{};
  return json::read_fields(std::span<const json::Pair>(last), out);
}

// Call this only with a failed status, since it reads the error out of it.
Error failure(const json::Status& s) { return make_error(s.error().text()); }

}  // namespace

// The outer lambda lets each step return early while the conversion to an Error stays in one
// place. For the key "account", {"x":1,"account":{...}} skips x and reads the object. A failure
// part way through drops the half-filled record.
template <class R>
Result<R> read_single(std::string_view text, std::string_view key) {
  json::Reader r(text);
  R out{};
  json::Status s = [&]() -> json::Status {
    if (r.peek() != '{') return r.invalid_type("a map");
    if (json::Status b = r.begin_object(); !b) return b;
    json::Status inner = [&]() -> json::Status {
      json::Reader::Cursor c;
      bool seen = false;
      for (;;) {
        bool more = false;
        std::string_view k;
        if (json::Status n = r.next_key(c, more, k); !n) return n;
        if (!more) break;
        const bool wanted = k == key;
        // The repeat is refused before its value is looked at. Only the wanted key is held to this
        // here; other keys may repeat and are skipped each time.
        if (wanted && seen) return json::Error::duplicate_field(key);
        if (json::Status col = r.colon(); !col) return col;
        if (!wanted) {
          // The unwanted value has to be consumed, or the next next_key would start in the middle
          // of it.
          if (json::Status sk = r.skip_value(); !sk) return sk;
          continue;
        }
        seen = true;
        if (json::Status v = read_object(r, out); !v) return v;
      }
      if (!seen) return json::Error::missing_field(key);
      return {};
    }();
    // The result of the member loop goes through finish_object whether it succeeded or failed, and
    // is not returned directly.
    if (json::Status f = r.finish_object(std::move(inner)); !f) return f;
    return r.finish();
  }();
  if (!s) return failure(s);
  return out;
}

template <class R>
Result<ListPage<R>> read_list_page(std::string_view text, std::string_view key) {
  // Declared before `top`, the arena is destroyed after it, so the parsed values don't outlive
  // their storage. The records that leave this function hold their own strings.
  json::Arena arena;
  json::Value top;
  if (json::Status s = json::parse(text, arena, top); !s) return failure(s);
  const json::Value* list = top.is_object() ? top.find(key) : nullptr;
  // The list codec is run on the wrong value only for its error text, with null standing for a
  // missing member. Should the codec accept that value after all, "no list" makes sure the page
  // still fails.
  if (list == nullptr || !list->is_array()) {
    std::vector<R> none;
    json::Status s = json::Codec<std::vector<R>>::read(list ? *list : json::Value::null(), none);
    return failure(s.ok() ? json::Status(json::Error::custom("no list")) : std::move(s));
  }
  ListPage<R> page;
  for (const json::Value& item : list->items()) {
    R r;
    // One bad element fails the whole page, so a caller doesn't get a silently shortened list.
    if (json::Status s = read_element(item, r); !s) return failure(s);
    page.items.push_back(std::move(r));
  }
  // A member was found in `top`, so it is an object here. read_record would also take links
  // written as an array, hence the is_object test, and `pages` has to be tested before `next` is
  // reached through it.
  if (const json::Value* links = top.find("links"); links != nullptr) {
    Links l;
    if (json::read_record(*links, l).ok() && links->is_object() && l.pages && l.pages->next) page.next = l.pages->next;
  }
  return page;
}

// Text that isn't JSON, such as an HTML page, gives nullopt and no Error. The finish step runs
// only after the object itself has been read.
std::optional<Body> read_error_body(std::string_view text) {
  json::Reader r(text);
  Body body;
  json::Status s = read_object(r, body);
  if (s) s = r.finish();
  if (!s) return std::nullopt;
  return body;
}

// Reading another record type from a different source file needs its own line here, or the program
// won't link.
template Result<Account> read_single<Account>(std::string_view, std::string_view);
template Result<Droplet> read_single<Droplet>(std::string_view, std::string_view);
template Result<SshKey> read_single<SshKey>(std::string_view, std::string_view);
template Result<ListPage<Region>> read_list_page<Region>(std::string_view, std::string_view);
template Result<ListPage<Size>> read_list_page<Size>(std::string_view, std::string_view);
template Result<ListPage<SshKey>> read_list_page<SshKey>(std::string_view, std::string_view);

}  // namespace host::digitalocean
}  // namespace tovra
