/*
 * Holds the wizard state's few non-inline parts: wiping a secret, the busy test and the defaults
 * of a fresh form.
 */
#include "app/toolkit/create_wizard.h"

#include <fmt/format.h>

#include "host/keys.h"
#include "proto/crypto/bytes.h"
#include "proto/text.h"

namespace tovra::app {

void SecretField::wipe() {
  // The whole buffer: a moved-from short text keeps its bytes inline.
  crypto::wipe(text.data(), text.capacity());
  // Comes after the wipe, as clearing alone would leave the bytes in the buffer.
  text.clear();
}

// A deletion counts until delete_ is reset, even once its result is stored.
bool CreateWizard::busy() const { return (job && !job->finished()) || delete_ != nullptr; }

namespace create {

CreateWizard new_ssh_form(std::string_view display_name) {
  CreateWizard w;
  const std::string_view name = text::trim_white_space(display_name);
  // "Friend" is compared untrimmed; " Ann " gives "Ann's Server".
  w.server_name = name.empty() || display_name == "Friend" ? std::string("My Tovra Server")
                                                           : fmt::format("{}'s Server", name);
  if (auto key = host::keys::default_key_path()) w.key_file = key->string();
  return w;
}

}  // namespace create

}  // namespace tovra::app
