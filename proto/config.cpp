/*
 * Reads the client's configuration from config.json and produces the text to save it. Reading runs
 * through the RecordInfo tables, one for each struct, and load_checked adds the file handling and
 * the clean-up of non-finite floats. Writing is done by hand in Config::serialize and its small
 * helpers, which sort unordered containers and replace what JSON cannot hold. The tables and the
 * writers have to name the same keys, because nothing here ties them together.
 */
#include "proto/config.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "proto/config_damaged.h"
#include "proto/config_values.h"
#include "proto/enum_names.h"
#include "proto/json_codec.h"
#include "proto/pretty_json_writer.h"
#include "proto/read_file.h"
#include "proto/text.h"

namespace tovra {
namespace json {

// The reading side of write_settings. A key added or renamed in just one of the two does not
// survive a save followed by a load.
template <>
struct RecordInfo<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr std::array fields{
      field<&Settings::input_device>("input_device", Default),
      field<&Settings::output_device>("output_device", Default),
      field<&Settings::input_mode>("input_mode", Default),
      field<&Settings::ptt_key>("ptt_key", Default),
      field<&Settings::ptt_release_ms>("ptt_release_ms", Default),
      field<&Settings::vad_auto>("vad_auto", Default),
      config::float_field<&Settings::vad_threshold_db>("vad_threshold_db"),
      field<&Settings::noise_suppression>("noise_suppression", Default),
      field<&Settings::echo_cancellation>("echo_cancellation", Default),
      field<&Settings::auto_gain>("auto_gain", Default),
      field<&Settings::voice_bitrate_kbps>("voice_bitrate_kbps", Default),
      field<&Settings::voice_priority>("voice_priority", Default),
      config::float_field<&Settings::input_gain>("input_gain"),
      config::float_field<&Settings::output_volume>("output_volume"),
      field<&Settings::camera_device>("camera_device", Default),
      field<&Settings::camera_quality>("camera_quality", Default),
      field<&Settings::screen_preset>("screen_preset", Default),
      field<&Settings::share_audio>("share_audio", Default),
      field<&Settings::start_with_windows>("start_with_windows", Default),
      field<&Settings::start_hidden>("start_hidden", Default),
      field<&Settings::close_to_tray>("close_to_tray", Default),
      field<&Settings::tray_note_seen>("tray_note_seen", Default),
      field<&Settings::sounds>("sounds", Default),
      config::float_field<&Settings::sound_volume>("sound_volume"),
      field<&Settings::recent_emoji>("recent_emoji", Default),
      field<&Settings::emoji_tone>("emoji_tone", Default),
      field<&Settings::giphy_key>("giphy_key", Default),
      field<&Settings::spellcheck>("spellcheck", Default),
      field<&Settings::spell_language>("spell_language", Default),
      field<&Settings::spell_words>("spell_words", Default),
  };
};

// key, host and port carry no Default mark, unlike invite and name, so an entry has to bring them.
// Making another field required would turn away files saved before it existed.
template <>
struct RecordInfo<ServerEntry> {
  static constexpr std::string_view name = "ServerEntry";
  static constexpr std::array fields{
      field<&ServerEntry::key>("key"),
      field<&ServerEntry::host>("host"),
      field<&ServerEntry::port>("port"),
      field<&ServerEntry::invite>("invite", Default),
      field<&ServerEntry::name>("name", Default),
  };
};

template <>
struct RecordInfo<SelfVoice> {
  static constexpr std::string_view name = "SelfVoice";
  static constexpr std::array fields{
      field<&SelfVoice::muted>("muted", Default),
      field<&SelfVoice::deafened>("deafened", Default),
  };
};

// The maps, the sets and the backup path name their own reader functions, because their JSON shape
// is not that of a plain record field. For instance, last_read is an object of objects whose inner
// keys are numbers written as text.
template <>
struct RecordInfo<Config> {
  static constexpr std::string_view name = "Config";
  static constexpr std::array fields{
      field<&Config::display_name>("display_name", Default),
      field<&Config::servers>("servers", Default),
      field<&Config::settings>("settings", Default),
      config::direct_field<&Config::user_volumes, config::read_float_map>("user_volumes"),
      config::direct_field<&Config::stream_volumes, config::read_float_map>("stream_volumes"),
      config::direct_field<&Config::last_read, config::read_last_read>("last_read"),
      config::direct_field<&Config::muted_servers, config::read_text_set>("muted_servers"),
      config::direct_field<&Config::muted_channels, config::read_muted_channels>("muted_channels"),
      config::direct_field<&Config::blocked, config::read_text_set>("blocked"),
      field<&Config::self_voice>("self_voice", Default),
      config::direct_field<&Config::backup_dir, config::read_optional_path>("backup_dir"),
  };
};

}  // namespace json

namespace {

// A file that fails to read back loses every saved server, so texts that
// are not UTF-8 (a device name, say) are written with U+FFFD in their place.
void put_text(json::PrettyWriter& w, std::string_view s) { w.string(json::valid_utf8_or_replacement(s)); }

// null keeps "not set" apart from a text that is set but empty.
void optional_text(json::PrettyWriter& w, const std::optional<std::string>& s) {
  if (s) put_text(w, *s);
  else w.null();
}

void text_list(json::PrettyWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) put_text(w, s);
  w.end_array();
}

// The iteration order of an unordered set is unspecified and may change between runs. Sorting a
// copy makes equal contents give the same file text.
template <class T>
std::vector<T> sorted(const std::unordered_set<T>& set) {
  std::vector<T> v(set.begin(), set.end());
  std::sort(v.begin(), v.end());
  return v;
}

// Sorts pointers rather than copies, so the nested maps and sets are not duplicated. The pointers
// lead into the map given: it has to outlive the result and must not lose entries meanwhile. Keys
// are unique, so the order is fully determined.
template <class K, class V>
std::vector<const std::pair<const K, V>*> sorted_entries(const std::unordered_map<K, V>& map) {
  std::vector<const std::pair<const K, V>*> v;
  v.reserve(map.size());
  for (const auto& e : map) v.push_back(&e);
  std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return v;
}

void text_set(json::PrettyWriter& w, const std::unordered_set<std::string>& set) {
  w.begin_array();
  for (const auto& s : sorted(set)) put_text(w, s);
  w.end_array();
}

void float_map(json::PrettyWriter& w, const std::unordered_map<std::string, float>& map) {
  w.begin_object();
  for (const auto* e : sorted_entries(map)) {
    // The test has to come before the key is written, since skipping only the value would leave a
    // key with nothing after it.
    if (!std::isfinite(e->second)) continue;  // see Config::serialize
    w.key(json::valid_utf8_or_replacement(e->first));
    w.single_float(e->second);
  }
  w.end_object();
}

// JSON has no NaN or infinity. A setting has its fixed key, so it gets the fallback, whereas
// float_map drops the whole entry.
void setting_float(json::PrettyWriter& w, float v, float fallback) { w.single_float(std::isfinite(v) ? v : fallback); }

void write_settings(json::PrettyWriter& w, const Settings& s) {
  // A default-constructed Settings supplies the fallbacks, so they follow the defaults of the
  // struct without being repeated here.
  const Settings d;
  w.begin_object();
  w.key("input_device"); optional_text(w, s.input_device);
  w.key("output_device"); optional_text(w, s.output_device);
  w.key("input_mode"); w.string(json::enum_name(s.input_mode));
  w.key("ptt_key"); put_text(w, s.ptt_key);
  w.key("ptt_release_ms"); w.unsigned_integer(s.ptt_release_ms);
  w.key("vad_auto"); w.boolean(s.vad_auto);
  w.key("vad_threshold_db"); setting_float(w, s.vad_threshold_db, d.vad_threshold_db);
  w.key("noise_suppression"); w.string(json::enum_name(s.noise_suppression));
  w.key("echo_cancellation"); w.boolean(s.echo_cancellation);
  w.key("auto_gain"); w.boolean(s.auto_gain);
  w.key("voice_bitrate_kbps"); w.unsigned_integer(s.voice_bitrate_kbps);
  w.key("voice_priority"); w.boolean(s.voice_priority);
  w.key("input_gain"); setting_float(w, s.input_gain, d.input_gain);
  w.key("output_volume"); setting_float(w, s.output_volume, d.output_volume);
  w.key("camera_device"); optional_text(w, s.camera_device);
  w.key("camera_quality"); w.string(json::enum_name(s.camera_quality));
  w.key("screen_preset"); w.string(json::enum_name(s.screen_preset));
  w.key("share_audio"); w.boolean(s.share_audio);
  w.key("start_with_windows"); w.boolean(s.start_with_windows);
  w.key("start_hidden"); w.boolean(s.start_hidden);
  w.key("close_to_tray"); w.boolean(s.close_to_tray);
  w.key("tray_note_seen"); w.boolean(s.tray_note_seen);
  w.key("sounds"); w.boolean(s.sounds);
  w.key("sound_volume"); setting_float(w, s.sound_volume, d.sound_volume);
  w.key("recent_emoji"); text_list(w, s.recent_emoji);
  w.key("emoji_tone"); w.unsigned_integer(s.emoji_tone);
  w.key("giphy_key"); put_text(w, s.giphy_key);
  w.key("spellcheck"); w.boolean(s.spellcheck);
  w.key("spell_language"); put_text(w, s.spell_language);
  w.key("spell_words"); text_list(w, s.spell_words);
  w.end_object();
}

void write_server(json::PrettyWriter& w, const ServerEntry& e) {
  w.begin_object();
  w.key("key"); put_text(w, e.key);
  w.key("host"); put_text(w, e.host);
  w.key("port"); w.unsigned_integer(e.port);
  w.key("invite"); optional_text(w, e.invite);
  w.key("name"); put_text(w, e.name);
  w.end_object();
}

}  // namespace

json::Status Settings::deserialize(json::Reader& reader, Settings& out) { return json::read_record(reader, out); }

json::Status ServerEntry::deserialize(json::Reader& reader, ServerEntry& out) {
  return json::read_record(reader, out);
}

json::Status SelfVoice::deserialize(json::Reader& reader, SelfVoice& out) { return json::read_record(reader, out); }

json::Status Config::deserialize(json::Reader& reader, Config& out) { return json::read_record(reader, out); }

// All or nothing: one fault anywhere in the text fails the whole result, and the partly filled
// config is discarded. Non-finite floats are not removed here; load_checked does that afterwards.
Result<Config> Config::parse(std::string_view text) {
  json::Reader reader(text);
  Config config;
  json::Status status = deserialize(reader, config);
  if (status) status = reader.finish();
  if (!status) return make_error(status.error().text());
  return config;
}

// Whatever the outcome, out.config is usable: it holds the defaults unless the file was read and
// parsed completely. The state tells the cases apart, and error and kept_as are filled in only for
// a damaged file.
ConfigLoad Config::load_checked(const std::filesystem::path& data_dir) {
  ConfigLoad out;
  auto bytes = read_file_if_exists(data_dir / "config.json");
  // A file that exists but cannot be read is handled like one that does not parse, so the caller
  // learns that the defaults do not stand for a first start.
  if (!bytes.ok()) {
    out.state = ConfigFileState::Damaged;
    out.error = bytes.message();
    out.kept_as = config_file::mark_damaged(data_dir);
    return out;
  }
  // No file is not a fault: the state stays as ConfigLoad initialises it, and mark_damaged is not
  // called.
  if (!bytes->has_value()) return out;
  auto config = parse(**bytes);
  if (!config.ok()) {
    out.state = ConfigFileState::Damaged;
    out.error = config.message();
    out.kept_as = config_file::mark_damaged(data_dir);
    return out;
  }
  out.config = std::move(*config);
  // Done before the state becomes Loaded, so callers of load_checked and load get finite volumes
  // and levels.
  out.config.drop_non_finite();
  out.state = ConfigFileState::Loaded;
  return out;
}

// Drops the state and the error text, so a caller cannot tell a missing file from a damaged one. A
// damaged file still goes through mark_damaged.
Config Config::load(const std::filesystem::path& data_dir) { return load_checked(data_dir).config; }

// Follows the same rule as writing: a bad setting returns to its default, a bad volume entry
// disappears. serialize still checks for itself, because values can change after loading.
void Config::drop_non_finite() {
  const Settings d;
  auto fix = [](float& v, float fallback) {
    if (!std::isfinite(v)) v = fallback;
  };
  fix(settings.vad_threshold_db, d.vad_threshold_db);
  fix(settings.input_gain, d.input_gain);
  fix(settings.output_volume, d.output_volume);
  fix(settings.sound_volume, d.sound_volume);
  std::erase_if(user_volumes, [](const auto& e) { return !std::isfinite(e.second); });
  std::erase_if(stream_volumes, [](const auto& e) { return !std::isfinite(e.second); });
}

Result<std::string> Config::serialize() const {
  // Other texts get U+FFFD for bad bytes, but a path altered that way would name a different
  // folder. So the whole save is refused, before anything is written.
  if (backup_dir && !text::is_valid_utf8(backup_dir->native())) {
    return make_error("path contains invalid UTF-8 characters");
  }
  json::PrettyWriter w(128);
  w.begin_object();
  w.key("display_name"); put_text(w, display_name);
  w.key("servers");
  w.begin_array();
  for (const auto& e : servers) write_server(w, e);
  w.end_array();
  w.key("settings"); write_settings(w, settings);
  w.key("user_volumes"); float_map(w, user_volumes);
  w.key("stream_volumes"); float_map(w, stream_volumes);

  w.key("last_read");
  w.begin_object();
  for (const auto* server : sorted_entries(last_read)) {
    w.key(json::valid_utf8_or_replacement(server->first));
    w.begin_object();
    for (const auto* mark : sorted_entries(server->second)) {
      // JSON keys have to be text, so the number is written in decimal. Sorting happened on the
      // numbers, which puts 9 before 10; sorted as text, "10" would come first.
      w.key(std::to_string(mark->first));
      w.signed_integer(mark->second);
    }
    w.end_object();
  }
  w.end_object();

  w.key("muted_servers"); text_set(w, muted_servers);

  w.key("muted_channels");
  w.begin_object();
  for (const auto* server : sorted_entries(muted_channels)) {
    w.key(json::valid_utf8_or_replacement(server->first));
    w.begin_array();
    // Array elements may be numbers, so these ids need no conversion to text, unlike the keys of
    // last_read.
    for (auto id : sorted(server->second)) w.signed_integer(id);
    w.end_array();
  }
  w.end_object();

  w.key("blocked"); text_set(w, blocked);

  w.key("self_voice");
  // null means that no voice state was saved, which differs from a saved state with both flags
  // false.
  if (self_voice) {
    w.begin_object();
    w.key("muted"), w.boolean(self_voice->muted);
    w.key("deafened"), w.boolean(self_voice->deafened);
    w.end_object();
  } else {
    w.null();
  }

  // The path is written as it stands, without replacement; the check at the top of serialize has
  // already ensured valid UTF-8.
  w.key("backup_dir");
  if (backup_dir) w.string(backup_dir->native());
  else w.null();
  w.end_object();
  return w.take();
}

}  // namespace tovra
