#pragma once
// The built-in emoji index as written into the program: one JSON object with
// the atlas geometry, the atlas keys in cell order, the text-presentation
// keys and the groups of items. Read by emoji::load_index and written by
// the build-time generator, both through these record tables, so the two
// never disagree about names or order.
//
// An atlas key spells an emoji's code points in lower-case hexadecimal
// without leading zeros, joined by "-" ("1f44b-1f3fd"); an item's `k` is the
// key of its `e` without U+FE0F.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "proto/json_codec.h"

namespace tovra::emoji {

struct RawItem {
  std::string e;                                      // the emoji as inserted into text
  std::string n;                                      // display name
  std::string k;                                      // atlas key of e without U+FE0F
  std::vector<std::string> s;                         // shortcodes without colons
  std::vector<std::pair<std::string, std::string>> t;  // tones U+1F3FB..U+1F3FF: (text, key); empty or five
};

struct RawGroup {
  std::string name;
  std::vector<RawItem> items;
};

struct RawIndex {
  std::uint32_t cell = 0;
  std::uint32_t cols = 0;
  std::vector<std::string> files;  // one atlas key per cell, sorted, unique
  std::vector<std::string> text_default;
  std::vector<RawGroup> groups;
};

}  // namespace tovra::emoji

namespace tovra::json {

template <>
struct RecordInfo<emoji::RawItem> {
  static constexpr std::string_view name = "Item";
  static constexpr std::array fields{
      field<&emoji::RawItem::e>("e"),
      field<&emoji::RawItem::n>("n"),
      field<&emoji::RawItem::k>("k"),
      field<&emoji::RawItem::s>("s", Default, OmitEmpty),
      field<&emoji::RawItem::t>("t", Default, OmitEmpty),
  };
};

template <>
struct RecordInfo<emoji::RawGroup> {
  static constexpr std::string_view name = "Group";
  static constexpr std::array fields{
      field<&emoji::RawGroup::name>("name"),
      field<&emoji::RawGroup::items>("items"),
  };
};

template <>
struct RecordInfo<emoji::RawIndex> {
  static constexpr std::string_view name = "RawIndex";
  static constexpr std::array fields{
      field<&emoji::RawIndex::cell>("cell"),
      field<&emoji::RawIndex::cols>("cols"),
      field<&emoji::RawIndex::files>("files"),
      field<&emoji::RawIndex::text_default>("text_default"),
      field<&emoji::RawIndex::groups>("groups"),
  };
};

}  // namespace tovra::json
