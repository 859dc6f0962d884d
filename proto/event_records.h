#pragma once
// Field tables of the Event variants (see event_reader.h). A variant is
// readable once its table is here.
#include <array>
#include <string_view>

#include "proto/enum_names.h"
#include "proto/event.h"
#include "proto/json_codec.h"

namespace tovra::json {

template <>
struct RecordInfo<ev::Hello> {
  static constexpr std::string_view name = "Event::Hello";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::Hello::proto>("proto"),
      field<&ev::Hello::server_name>("server_name"),
      field<&ev::Hello::nonce>("nonce"),
  };
};

template <>
struct RecordInfo<ev::Error> {
  static constexpr std::string_view name = "Event::Error";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::Error::code>("code"),
      field<&ev::Error::message>("message"),
  };
};

template <>
struct RecordInfo<ev::Typing> {
  static constexpr std::string_view name = "Event::Typing";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::Typing::channel_id>("channel_id"),
      field<&ev::Typing::user_id>("user_id"),
  };
};

template <>
struct RecordInfo<ev::Pong> {
  static constexpr std::string_view name = "Event::Pong";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::Pong::t>("t"),
  };
};

}  // namespace tovra::json
