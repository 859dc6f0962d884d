#include "server/codec/file_frames.h"

#include <utility>

#include "proto/framing.h"
#include "proto/json_codec.h"
#include "proto/json_reader.h"

namespace tovra {
namespace framing {

Result<FileRequest, json::Error> decode_file_request(std::string_view body) {
  json::Reader r(body);
  json::Tagged t;
  FileRequest out;
  json::Status s = json::read_tagged(r, kFileRequestTagSpec, t);
  if (s) {
    s = json::read_alternative(t, out);
    // Faults about the fields are found after the whole object was read:
    // they stand where the reader stopped, just past it.
    if (!s) s.error().place(r.position());
  }
  if (s) s = r.finish();
  if (!s) return s.take();
  return out;
}

Result<FileRequest, json::Error> decode_file_request(std::span<const std::uint8_t> body) {
  return decode_file_request(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

std::vector<std::uint8_t> encode_file_reply(const FileReply& reply) {
  json::Writer w(128);
  json::write_record(w, reply);
  return make_frame(w.text());
}

FileReply failed_file_reply(std::string reason) {
  FileReply r;
  r.ok = false;
  r.error = std::move(reason);
  return r;
}

}  // namespace framing

void serialize(json::Writer& w, const BackupManifest& m) { json::write_record(w, m); }

}  // namespace tovra
