/*
 * Both lookups share one linear scan of the key table, so the label always agrees with the entry
 * found.
 */
#include "engine/hotkey/keys.h"

namespace tovra::hotkey {

std::optional<KeyEntry> find_key(std::string_view name) {
  for (const auto& k : KEYS)
    if (k.name == name) return k;
  return std::nullopt;
}

std::string key_label(std::string_view name) {
  if (auto k = find_key(name)) return std::string(k->label);
  return std::string(name);
}

}  // namespace tovra::hotkey
