#pragma once
// The value kinds of config.json that the shared record codec has no codec
// for: single-precision floats, maps keyed by text, the id map of read marks,
// sets, and the optional backup folder. Each reads directly from the
// document (the only way config.json is read) and places its faults.
// Internal to the configuration readers; pure functions.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "proto/json_codec.h"

namespace tovra::config {

// Any JSON number, converted to the nearest float; a number beyond the float
// range becomes an infinity of its sign (one beyond the double range is
// already refused by the reader).
json::Status read_float(json::Reader& r, float& out);

// A float from a number the reader classified; no fault.
float nearest_float(const json::Number& n);

// An object of text keys to floats; a later duplicate key wins.
json::Status read_float_map(json::Reader& r, std::unordered_map<std::string, float>& out);

// An object of server keys to id maps: objects whose keys are decimal
// signed 64-bit integers (optional "-", digits, nothing else) and whose
// values are signed 64-bit integers. Later duplicates win at both levels.
json::Status read_last_read(json::Reader& r,
                            std::unordered_map<std::string, std::unordered_map<std::int64_t, std::int64_t>>& out);

// An array of texts; duplicates collapse.
json::Status read_text_set(json::Reader& r, std::unordered_set<std::string>& out);

// An object of server keys to arrays of signed 64-bit ids (sets).
json::Status read_muted_channels(json::Reader& r,
                                 std::unordered_map<std::string, std::unordered_set<std::int64_t>>& out);

// Null or a text naming a folder.
json::Status read_optional_path(json::Reader& r, std::optional<std::filesystem::path>& out);

// The decimal text of a signed 64-bit id map key, or nullopt.
std::optional<std::int64_t> parse_id_key(std::string_view key);

// A Default field read by `Read` into member M (direct reading only).
template <auto M, auto Read>
constexpr auto direct_field(std::string_view key) {
  using R = typename json::detail::member_pointer<decltype(M)>::record;
  return json::custom_field<R>(
      key, json::Default, nullptr, [](json::Reader& r, R& rec) -> json::Status { return Read(r, rec.*M); },
      nullptr);
}

// A Default float field.
template <auto M>
constexpr auto float_field(std::string_view key) {
  return direct_field<M, read_float>(key);
}

}  // namespace tovra::config
