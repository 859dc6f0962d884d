#pragma once
// The server's side of a file stream: reading the client's FileRequest,
// writing the FileReply, and writing the BackupManifest (the backup item
// "manifest"). The message types and their field tables are proto's
// (proto/file_stream.h); the framing is that of the control stream.
//
// Thread: stateless pure functions.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "proto/file_stream.h"
#include "proto/json_error.h"
#include "proto/json_writer.h"
#include "proto/result.h"

namespace tovra {

namespace framing {

// Reads the body of a file stream's first frame: {"op":"get","id":..},
// {"op":"put","kind":..,"name":..,"mime":..,"size":..} or
// {"op":"backup","item":..}, "op" anywhere, other keys skipped; or the array
// form ["get", id]. Unlike a control request there is no catch-all: an op
// word outside "get", "put", "backup" fails (unknown variant). Failure: the
// first fault, placed as decode_client_frame places it. No state, no side
// effects.
Result<FileRequest, json::Error> decode_file_request(std::string_view body);
Result<FileRequest, json::Error> decode_file_request(std::span<const std::uint8_t> body);

// The frame (4-byte big-endian length, then the body) of a reply, all five
// keys written in the order "ok", "id", "mime", "size", "error". Never fails.
std::vector<std::uint8_t> encode_file_reply(const FileReply& reply);

// The failure form of a reply: ok false, empty id and mime, size 0.
FileReply failed_file_reply(std::string reason);

}  // namespace framing

// The manifest as one compact JSON object: "version", "made_at", "name",
// "files" (each file as the pair [id, size], list order kept; [] when none).
void serialize(json::Writer& w, const BackupManifest& m);

}  // namespace tovra
