#pragma once
// The client's configuration file, "config.json" in its data folder: the
// saved servers, the settings, volumes, read marks, mutes and blocks.
//
// Reading is lenient about what is missing and strict about what is present:
// nearly every key may be absent and takes its default (so "{}" is a whole
// configuration), unknown keys are skipped, but a present key must hold
// exactly the accepted kind and range, and one violation anywhere fails the
// whole file. A record may also be written as a JSON array of its values in
// declaration order (never written so, but accepted).
//
// Writing is pretty JSON (two-space indent) with every key of every record in
// declaration order; the hash-based maps and sets are written sorted, which
// keeps saves stable. Configuration enumerations are written as their names.
//
// Values are plain: each record owns its texts and collections. Functions
// here hold no state and may be called from any thread; the engine keeps its
// live Config behind its own mutex.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "proto/enums.h"
#include "proto/result.h"

namespace tovra {

namespace json {
class Reader;
class Status;
}  // namespace json

// The user's device, voice, video, window, emoji and spelling choices: the
// "settings" object. Default member values are the defaults of every key
// (`Settings::defaults()` is the same value).
struct Settings {
  std::optional<std::string> input_device;   // none: the system's default microphone
  std::optional<std::string> output_device;  // none: the default speakers
  InputMode input_mode = InputMode::VoiceActivity;
  std::string ptt_key = "Grave";
  std::uint32_t ptt_release_ms = 200;
  bool vad_auto = true;
  float vad_threshold_db = -50.0f;
  NoiseSuppression noise_suppression = NoiseSuppression::Strong;
  bool echo_cancellation = true;
  bool auto_gain = true;
  std::uint32_t voice_bitrate_kbps = 64;
  bool voice_priority = true;
  float input_gain = 1.0f;
  float output_volume = 1.0f;
  std::optional<std::string> camera_device;
  CameraQuality camera_quality = CameraQuality::Standard;
  ScreenPreset screen_preset = ScreenPreset::Smooth;
  bool share_audio = true;
  bool start_with_windows = true;
  bool start_hidden = true;
  bool close_to_tray = true;
  bool tray_note_seen = false;
  bool sounds = true;
  float sound_volume = 0.7f;
  std::vector<std::string> recent_emoji;
  std::uint8_t emoji_tone = 0;  // 1..5 pick a skin tone; anything else the base emoji
  std::string giphy_key;        // plain text, empty when none; null is refused on reading
  bool spellcheck = true;
  std::string spell_language = "en-US";
  std::vector<std::string> spell_words;

  // The defaults of every setting ("default" is a C++ keyword).
  static Settings defaults() { return Settings{}; }

  // Reads one "settings" record (object or array form) at the reader's
  // position into `out`, starting from the defaults. The reader's fault on
  // failure; `out` is then unspecified.
  static json::Status deserialize(json::Reader& reader, Settings& out);

  bool operator==(const Settings&) const = default;
};

// One saved server: an element of "servers".
struct ServerEntry {
  // The server's certificate fingerprint (all 32 bytes of its SHA-256) as
  // URL-safe Base64; keys the read marks, mutes and backup folder.
  std::string key;
  std::string host;
  std::uint16_t port = 0;
  // The invite code the server was joined with, if any. Never logged.
  std::optional<std::string> invite;
  std::string name;

  // "key", "host" and "port" are required: a missing one fails, naming the
  // first missing in that order.
  static json::Status deserialize(json::Reader& reader, ServerEntry& out);

  bool operator==(const ServerEntry&) const = default;
};

// The own microphone-mute and deafen switches.
struct SelfVoice {
  bool muted = false;
  bool deafened = false;

  static json::Status deserialize(json::Reader& reader, SelfVoice& out);

  bool operator==(const SelfVoice&) const = default;
};

// How Config::load_checked found the file.
enum class ConfigFileState : std::uint8_t {
  Missing,  // no config.json: defaults
  Loaded,   // read and accepted
  Damaged,  // present but unreadable or refused: defaults; keep the file
};

struct ConfigLoad;

// The whole of "config.json".
struct Config {
  std::string display_name;
  std::vector<ServerEntry> servers;  // in the order they were added
  Settings settings;
  std::unordered_map<std::string, float> user_volumes;    // by user id
  std::unordered_map<std::string, float> stream_volumes;  // by user id
  // By server key: channel id -> id of the last message read.
  std::unordered_map<std::string, std::unordered_map<std::int64_t, std::int64_t>> last_read;
  std::unordered_set<std::string> muted_servers;  // server keys
  // By server key: ids of the muted channels.
  std::unordered_map<std::string, std::unordered_set<std::int64_t>> muted_channels;
  std::unordered_set<std::string> blocked;  // user ids blocked on this computer
  // None: no state saved (unlike a saved state with both flags false).
  std::optional<SelfVoice> self_voice;
  // None: backups go to the default folder.
  std::optional<std::filesystem::path> backup_dir;

  // Empty name, no servers, default settings, empty collections, no
  // self-voice state, no backup folder.
  static Config defaults() { return Config{}; }

  // Reads a whole config.json text: exactly one JSON object (or array) with
  // only white space after it, nesting at most 127 levels. The failure text
  // is the JSON reader's fault with its line and column. A byte-order mark
  // is refused like any other stray byte.
  static Result<Config> parse(std::string_view text);

  // Reads one Config record at the reader's position.
  static json::Status deserialize(json::Reader& reader, Config& out);

  // Reads "config.json" in `data_dir`. A missing file gives the defaults; a
  // file that cannot be read or is refused gives the defaults too and leaves
  // the file alone (use load_checked to learn which). Never fails, no log.
  // A refused file is marked damaged for this process: the first save to the
  // same folder moves it aside (see save) instead of overwriting it.
  static Config load(const std::filesystem::path& data_dir);
  static ConfigLoad load_checked(const std::filesystem::path& data_dir);

  // Writes `config` as `data_dir`/config.json: creates the folder and any
  // missing parents (new folders 0700), sets the folder to 0700 (a failure is
  // ignored), serializes, then replaces the file with state::write_atomic
  // (mode 0600). When a load in this process marked the folder's file
  // damaged, that file is first renamed, intact, to the name load_checked
  // gave (ConfigLoad::kept_as; "-2", "-3" ... when that name was taken since).
  // Errors, nothing replaced: the folder's creation error, "path contains
  // invalid UTF-8 characters", "keeping {path}: {reason}" (the damaged file
  // could not be moved; it stays and the mark stays), and write_atomic's
  // "writing {}" / "replacing {}". Blocking; callers serialize their saves.
  static Status save(const std::filesystem::path& data_dir, const Config& config);

  // The file text: pretty JSON, every key in declaration order, optional
  // values that are absent written as null, no newline after the final "}".
  // Errors: "path contains invalid UTF-8 characters" when backup_dir is not
  // UTF-8 (nothing is produced). A float that is not finite is written as
  // its setting's default, and a volume entry holding one is left out, so
  // the file always reads back; a text that is not valid UTF-8 has its bad
  // bytes written as U+FFFD for the same reason.
  Result<std::string> serialize() const;

  // Replaces every non-finite float with its setting's default and drops
  // non-finite entries of the volume maps (load_checked applies it).
  void drop_non_finite();

  bool operator==(const Config&) const = default;
};

struct ConfigLoad {
  Config config;
  ConfigFileState state = ConfigFileState::Missing;
  // For Damaged: why (the reading error or the reader's fault). Never shown
  // to the user; it quotes file content, so cap it before logging.
  std::string error;
  // For Damaged: the path the file will be kept under once the first save
  // moves it aside: "config.damaged-{YYYYMMDD-HHMMSS}.json" in the same
  // folder (UTC time of the load; "-2", "-3" ... when taken).
  std::filesystem::path kept_as;
};

}  // namespace tovra
