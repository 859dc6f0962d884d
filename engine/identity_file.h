#pragma once
// The user's identity, kept as identity.key in the data folder: the 32-byte
// Ed25519 seed as 43 characters of URL-safe Base64 without padding or line
// end. The seed never reaches a log.
#include <filesystem>

#include "proto/crypto/identity.h"
#include "proto/result.h"

namespace tovra::state {

// The identity stored in `data_dir`/identity.key, or a new one written there.
//  - Missing file: creates the folder and missing parents (new folders 0700),
//    sets the folder to 0700 (failure ignored), makes a new key from the
//    operating system's random source and writes it with write_atomic (0600).
//    Errors: the folder's creation error, "writing {}", "replacing {}".
//  - Present file: Unicode white space around the text is ignored and
//    trailing "=" dropped; it must decode to exactly 32 bytes. Otherwise, or
//    when it is not valid UTF-8: "{path} is corrupted; move it away to create
//    a new identity". The file is never touched.
//  - Unreadable file (no permission, a folder in its place, an input/output
//    error): "reading {path}: {reason}", the file untouched.
// Blocking; run once at the engine's start.
Result<crypto::IdentityKey> load_or_create_identity(const std::filesystem::path& data_dir);

}  // namespace tovra::state
