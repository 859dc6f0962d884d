/*
 * Holds the configuration reader and writer to their contract. Config::parse turns text into a
 * Config or one failure message, and a single bad value refuses the whole text. load_checked adds
 * the file on disk: it tells a missing file from a damaged one and replaces non-finite floats,
 * which parse lets through. serialize must produce text that parse accepts, so the writer cases
 * feed its output straight back and compare the two objects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

#include "proto/config.h"

using namespace tovra;

namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. After a failure the caller goes on with a default Config. message() may be
// called only on a failed result, hence the second look at ok().
Config parse_ok(const std::string& text) {
  auto r = Config::parse(text);
  EXPECT_TRUE(r.ok()) << text << "\n-> " << (r.ok() ? "" : r.message());
  return r.ok() ? *r : Config{};
}

// Takes bare members without braces, so an empty string gives an empty settings object.
std::string settings(const std::string& members) { return "{\"settings\":{" + members + "}}"; }

// Owns a fresh directory for the length of one case, so that cases which write config.json cannot
// see each other's files.
class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path() / "tovra-config-test-XXXXXX";
    std::string tmpl = base.string();
    // mkdtemp overwrites the six X characters in place, which is why the path is first copied into
    // a mutable string.
    path_ = ::mkdtemp(tmpl.data());
  }
  // Removal is recursive because a case may leave files, or even a directory called config.json,
  // behind.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // Replaces an existing file of that name. Binary mode keeps the bytes as given, and the
  // temporary stream closes at the end of the statement, so the file is complete when this
  // returns.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

TEST(Config, EmptyObjectIsAllDefaults) {
  Config c = parse_ok("{}");
  // Comparing with defaults() alone would pass whatever the defaults are; the literal values that
  // follow pin them down one by one.
  EXPECT_EQ(c, Config::defaults());
  EXPECT_EQ(c.display_name, "");
  EXPECT_TRUE(c.servers.empty());
  EXPECT_FALSE(c.self_voice.has_value());
  EXPECT_FALSE(c.backup_dir.has_value());
  const Settings& s = c.settings;
  EXPECT_EQ(s.input_device, std::nullopt);
  EXPECT_EQ(s.input_mode, InputMode::VoiceActivity);
  EXPECT_EQ(s.ptt_key, "Grave");
  EXPECT_EQ(s.ptt_release_ms, 200u);
  EXPECT_TRUE(s.vad_auto);
  EXPECT_EQ(s.vad_threshold_db, -50.0f);
  EXPECT_EQ(s.noise_suppression, NoiseSuppression::Strong);
  EXPECT_EQ(s.voice_bitrate_kbps, 64u);
  EXPECT_EQ(s.input_gain, 1.0f);
  EXPECT_EQ(s.camera_quality, CameraQuality::Standard);
  EXPECT_EQ(s.screen_preset, ScreenPreset::Smooth);
  EXPECT_FALSE(s.tray_note_seen);
  EXPECT_EQ(s.sound_volume, 0.7f);
  EXPECT_EQ(s.emoji_tone, 0);
  EXPECT_EQ(s.giphy_key, "");
  EXPECT_EQ(s.spell_language, "en-US");
  // An empty settings object must mean the same as no settings object, and white space around the
  // document is allowed.
  EXPECT_EQ(parse_ok(settings("")).settings, Settings::defaults());
  EXPECT_EQ(parse_ok("  {}\r\n\t ").settings, Settings::defaults());
}

TEST(Config, ReadsPresentValues) {
  // The three servers show the accepted shapes: an object, an array in the order key, host, port
  // with the last two elements left off, and an object whose keys come in another order. Several
  // values repeat on purpose, because repeats are treated differently in lists, sets and maps.
  Config c = parse_ok(R"({
    "display_name": "Ann",
    "servers": [{"key": "K1", "host": "h", "port": 7766, "invite": null},
                ["K2", "h2", 9000],
                {"name": "N", "port": 1, "host": "x", "key": "K3", "invite": "code"}],
    "settings": {"vad_threshold_db": -40, "input_mode": "PushToTalk", "sound_volume": 1,
                 "camera_quality": {"High": null}, "noise_suppression": "Standard",
                 "screen_preset": "Standard", "emoji_tone": 255, "giphy_key": "g",
                 "input_device": null, "output_device": "Speakers", "spell_words": ["b", "a", "b"]},
    "user_volumes": {"u": 0.5, "u": 1.5, "w": 2},
    "last_read": {"K1": {"12": 34, "-5": -6, "9223372036854775807": 1, "-9223372036854775808": 2}},
    "muted_servers": ["K1", "K1", "K2"],
    "muted_channels": {"K1": [1, 1, 2]},
    "blocked": ["x", "x"],
    "self_voice": [true],
    "backup_dir": "/b"
  })");
  EXPECT_EQ(c.display_name, "Ann");
  ASSERT_EQ(c.servers.size(), 3u);
  // A null invite and an absent one both become nullopt, while an absent name becomes an empty
  // string.
  EXPECT_EQ(c.servers[0], (ServerEntry{"K1", "h", 7766, std::nullopt, ""}));
  EXPECT_EQ(c.servers[1], (ServerEntry{"K2", "h2", 9000, std::nullopt, ""}));
  EXPECT_EQ(c.servers[2], (ServerEntry{"K3", "x", 1, "code", "N"}));
  // A float field accepts a number written as an integer; the reverse, 200.0 for an integer field,
  // is refused.
  EXPECT_EQ(c.settings.vad_threshold_db, -40.0f);
  EXPECT_EQ(c.settings.input_mode, InputMode::PushToTalk);
  EXPECT_EQ(c.settings.sound_volume, 1.0f);
  // An enum value may also be written as an object with the variant name as its key and null as
  // its value.
  EXPECT_EQ(c.settings.camera_quality, CameraQuality::High);
  EXPECT_EQ(c.settings.noise_suppression, NoiseSuppression::Standard);
  EXPECT_EQ(c.settings.screen_preset, ScreenPreset::Standard);
  EXPECT_EQ(c.settings.emoji_tone, 255);
  EXPECT_EQ(c.settings.output_device, "Speakers");
  // A list keeps order and repeats, unlike the sets further down.
  EXPECT_EQ(c.settings.spell_words, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(c.settings.ptt_key, "Grave");  // untouched keys keep their defaults
  // The text gives "u" twice, 0.5 and then 1.5. In a map the later entry wins, whereas a repeated
  // field of a struct is a failure.
  EXPECT_EQ(c.user_volumes.at("u"), 1.5f);
  EXPECT_EQ(c.user_volumes.at("w"), 2.0f);
  auto marks = c.last_read.at("K1");
  EXPECT_EQ(marks.at(12), 34);
  EXPECT_EQ(marks.at(-5), -6);
  // JSON keys are strings, so the channel numbers are parsed from text; both ends of the signed
  // 64-bit range must survive that.
  EXPECT_EQ(marks.at(std::numeric_limits<std::int64_t>::max()), 1);
  EXPECT_EQ(marks.at(std::numeric_limits<std::int64_t>::min()), 2);
  // The text lists K1 twice and the set folds the repeats without complaint.
  EXPECT_EQ(c.muted_servers, (std::unordered_set<std::string>{"K1", "K2"}));
  EXPECT_EQ(c.muted_channels.at("K1"), (std::unordered_set<std::int64_t>{1, 2}));
  EXPECT_EQ(c.blocked.size(), 1u);
  // The array holds just one element, so the second flag falls back to false.
  EXPECT_EQ(c.self_voice, (SelfVoice{true, false}));
  EXPECT_EQ(c.backup_dir, std::filesystem::path("/b"));
}

TEST(Config, SelfVoiceForms) {
  // An empty object is a present value with both flags false, which must stay distinct from null,
  // meaning no value at all.
  EXPECT_EQ(parse_ok(R"({"self_voice": {}})").self_voice, (SelfVoice{false, false}));
  EXPECT_EQ(parse_ok(R"({"self_voice": null})").self_voice, std::nullopt);
  EXPECT_EQ(parse_ok(R"({"self_voice": [false, true]})").self_voice, (SelfVoice{false, true}));
  EXPECT_EQ(parse_ok(R"({"self_voice": {"deafened": true, "x": [{}]}})").self_voice, (SelfVoice{false, true}));
}

TEST(Config, UnknownKeysAndEscapedKeys) {
  Config c = parse_ok(R"({"zzz": {"a": [1, {"b": null}]}, "zzz": 1,
      "settings": {"theme": "dark", "\u0070tt_key": "F1", "Ptt_key": 5},
      "servers": [{"key": "k", "host": "h", "port": 1, "extra": [[]], "Key": 1}],
      "self_voice": {"other": true}})");
  EXPECT_EQ(c.settings.ptt_key, "F1");
  EXPECT_EQ(c.servers.at(0).key, "k");
  EXPECT_EQ(c.self_voice, (SelfVoice{}));
}

TEST(Config, RefusesWholeFileOnAnyBadValue) {
  struct Bad {
    std::string text;
    std::string fault;  // a part of the failure text
  };
  // Several entries sit right at a limit: 4294967296, 256 and 9223372036854775808 are each one
  // past the largest value of their type, and the last array has 12 elements for the 11 fields of
  // Config. 2e2 is whole but still counts as floating point and is reported as 200.0. 1e400 is too
  // large even for a double, so it is refused, while 1e39 parses to infinity. Further down come a
  // lone surrogate, an invalid UTF-8 byte, a byte order mark and trailing text.
  const std::vector<Bad> cases = {
      {R"({"settings": null})", "invalid type: null, expected struct Settings"},
      {settings(R"("giphy_key": null)"), "invalid type: null, expected a string"},
      {settings(R"("ptt_release_ms": 200.0)"), "invalid type: floating point `200.0`, expected u32"},
      {settings(R"("ptt_release_ms": 2e2)"), "invalid type: floating point `200.0`, expected u32"},
      {settings(R"("ptt_release_ms": -1)"), "invalid value: integer `-1`, expected u32"},
      {settings(R"("ptt_release_ms": 4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {settings(R"("emoji_tone": 256)"), "invalid value: integer `256`, expected u8"},
      {settings(R"("vad_auto": "true")"), "invalid type: string \"true\", expected a boolean"},
      {settings(R"("vad_auto": 1)"), "invalid type: integer `1`, expected a boolean"},
      {settings(R"("vad_threshold_db": null)"), "expected f32"},
      {settings(R"("vad_threshold_db": 1e400)"), "line 1 column"},
      {settings(R"("input_mode": "push_to_talk")"),
       "unknown variant `push_to_talk`, expected `VoiceActivity` or `PushToTalk`"},
      {settings(R"("input_mode": {"PushToTalk": {}})"), "expected unit"},
      {settings(R"("camera_quality": "Strong")"), "unknown variant `Strong`"},
      {settings(R"("sounds": true, "sounds": true)"), "duplicate field `sounds`"},
      {R"({"settings": {}, "settings": {}})", "duplicate field `settings`"},
      {R"({"self_voice": {"muted": true, "muted": false}})", "duplicate field `muted`"},
      {R"({"self_voice": {"muted": null}})", "invalid type: null, expected a boolean"},
      {R"({"self_voice": [true, true, true]})", "line 1 column"},
      {R"({"servers": [{"key": "k", "host": "h"}]})", "missing field `port`"},
      {R"({"servers": [{"port": 1}]})", "missing field `key`"},
      {R"({"servers": [{"key": "k", "port": 1}]})", "missing field `host`"},
      {R"({"servers": [{"key": "k", "host": "h", "port": 70000}]})", "expected u16"},
      {R"({"servers": [["k", "h"]]})", "invalid length 2, expected struct ServerEntry with 5 elements"},
      {R"({"servers": null})", "invalid type: null, expected a sequence"},
      {R"({"last_read": {"K": {"1a": 3}}})", "invalid value: string \"1a\""},
      {R"({"last_read": {"K": {" 12": 3}}})", "invalid value: string \" 12\""},
      {R"({"last_read": {"K": {"1.5": 3}}})", "invalid value"},
      {R"({"last_read": {"K": {"+1": 3}}})", "invalid value"},
      {R"({"last_read": {"K": {"": 3}}})", "invalid value"},
      {R"({"last_read": {"K": {"-": 3}}})", "invalid value"},
      {R"({"last_read": {"K": {"9223372036854775808": 3}}})", "invalid value"},
      {R"({"last_read": {"K": {"1": 3.5}}})", "expected i64"},
      {R"({"muted_channels": {"K": ["1"]}})", "invalid type: string \"1\", expected i64"},
      {R"({"muted_servers": [1]})", "expected a string"},
      {R"({"user_volumes": {"u": "loud"}})", "expected f32"},
      {R"({"user_volumes": []})", "invalid type: sequence, expected a map"},
      {R"({"backup_dir": 5})", "expected a string"},
      {R"({"display_name": "\ud800"})", "line 1 column"},
      {"{\"display_name\": \"\xff\"}", "line 1 column"},
      {"\xef\xbb\xbf{}", "line 1 column"},
      {"{} x", "line 1 column"},
      {"{}{}", "line 1 column"},
      {"", "line 1 column"},
      {"null", "invalid type: null, expected struct Config"},
      {"\"x\"", "expected struct Config"},
      {"[\"n\", [], {}, {}, {}, {}, [], {}, [], null, null, 1]", "line 1 column"},
  };
  for (const auto& c : cases) {
    auto r = Config::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Only a part of the message is compared, which lets an entry leave out the exact column; the
    // next check still demands that a position is given.
    EXPECT_NE(r.message().find(c.fault), std::string::npos) << c.text << "\n-> " << r.message();
    EXPECT_NE(r.message().find(" at line "), std::string::npos) << c.text << "\n-> " << r.message();
  }
}

TEST(Config, DeeplyNestedUnknownValuesAreSkipped) {
  std::string deep;
  // Each round opens an array and an object, so 5000 rounds nest 10000 levels deep. Skipping with
  // one recursive call per level could exhaust the stack.
  for (int i = 0; i < 5000; ++i) deep += "[{\"a\":";
  deep += "null";
  for (int i = 0; i < 5000; ++i) deep += "}]";
  // The deep value appears both at the top level and inside settings, since each has its own
  // unknown keys. "sounds" follows it to show that reading resumes at the right place.
  auto r = Config::parse("{\"x\":" + deep + ",\"settings\":{\"y\":" + deep + ",\"sounds\":false}}");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r->settings.sounds);
}

TEST(Config, FloatsBeyondSinglePrecisionBecomeInfiniteThenDefaults) {
  // -1e39 fits a double but lies beyond the float range of about 3.4e38, so parse yields negative
  // infinity instead of failing.
  auto r = Config::parse(settings(R"("vad_threshold_db": -1e39, "input_gain": 3.4028235e38)"));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(std::isinf(r->settings.vad_threshold_db) && r->settings.vad_threshold_db < 0);
  EXPECT_EQ(r->settings.input_gain, std::numeric_limits<float>::max());

  TempDir dir;
  dir.write("config.json", R"({"servers": [{"key": "k", "host": "h", "port": 1}],
      "settings": {"sound_volume": 1e300, "output_volume": 0.25},
      "user_volumes": {"a": 1e39, "b": 0.5}, "stream_volumes": {"c": -1e39}})");
  // Loading goes a step further than parse. A non-finite setting returns to its default, a
  // non-finite volume entry is dropped from its map, and the rest of the file, here the server and
  // output_volume, is kept with the state still Loaded.
  auto load = Config::load_checked(dir.path());
  EXPECT_EQ(load.state, ConfigFileState::Loaded);
  const Config& c = load.config;
  EXPECT_EQ(c.servers.size(), 1u);
  EXPECT_EQ(c.settings.sound_volume, 0.7f);
  EXPECT_EQ(c.settings.output_volume, 0.25f);
  EXPECT_EQ(c.user_volumes, (std::unordered_map<std::string, float>{{"b", 0.5f}}));
  EXPECT_TRUE(c.stream_volumes.empty());
}

TEST(Config, FloatsRoundTheWrittenNumberOnce) {
  // Just above the midpoint between 1.0f and the next float: the nearest
  // float is the upper one, though the nearest double is the midpoint itself
  // (which would then round down to 1.0f).
  auto r = Config::parse(settings(R"("input_gain": 1.000000059604644776257986737988403547205962240695953369140625,
      "output_volume": 1e-50, "sound_volume": -0.0, "vad_threshold_db": 3.4028235677973366e38)"));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->settings.input_gain, std::nextafter(1.0f, 2.0f));
  // 1e-50 is below the smallest positive float, about 1.4e-45, and becomes zero.
  EXPECT_EQ(r->settings.output_volume, 0.0f);
  // Negative zero compares equal to zero, so this does not check the sign.
  EXPECT_EQ(r->settings.sound_volume, 0.0f);
  // The written number is slightly below the midpoint between the largest float and 2^128, so one
  // rounding gives the largest float. The nearest double is that midpoint, and a second rounding
  // from there would give infinity.
  EXPECT_EQ(r->settings.vad_threshold_db, std::numeric_limits<float>::max());
}

TEST(Config, LoadMissingDamagedAndUnreadable) {
  TempDir dir;
  auto missing = Config::load_checked(dir.path());
  // A missing file is an ordinary state with default values, kept apart from Damaged so that a
  // caller can tell the two cases apart.
  EXPECT_EQ(missing.state, ConfigFileState::Missing);
  EXPECT_EQ(missing.config, Config::defaults());

  dir.write("config.json", R"({"servers": [{"key": "k", "host": "h"}]})");
  auto damaged = Config::load_checked(dir.path());
  EXPECT_EQ(damaged.state, ConfigFileState::Damaged);
  EXPECT_EQ(damaged.config, Config::defaults());
  EXPECT_NE(damaged.error.find("missing field `port`"), std::string::npos) << damaged.error;
  // load() returns just the Config, so here the damage shows up as nothing more than defaults.
  EXPECT_EQ(Config::load(dir.path()), Config::defaults());

  // The file has to go first, because a directory cannot be created under a name already in use. A
  // directory called config.json exists but cannot be read as a file, and that must count as
  // Damaged, not Missing.
  std::filesystem::remove(dir.path() / "config.json");
  std::filesystem::create_directory(dir.path() / "config.json");
  auto unreadable = Config::load_checked(dir.path());
  EXPECT_EQ(unreadable.state, ConfigFileState::Damaged);
  EXPECT_EQ(unreadable.config, Config::defaults());
}

TEST(Config, WriterOutputReadsBackEqual) {
  // The values are picked to strain the writer: quotes, a newline and a tab that need escapes,
  // text outside ASCII, the largest 32-bit integer, and floats from very small to the largest
  // finite one.
  Config c;
  c.display_name = "Zoë \"quoted\"\n";
  c.servers.push_back({"K1", "example.org", 7766, "inv/code", "Friends"});
  c.servers.push_back({"K2", "::1", 9000, std::nullopt, ""});
  c.settings.input_device = "Mic \t1";
  c.settings.input_mode = InputMode::PushToTalk;
  c.settings.ptt_release_ms = 4294967295u;
  c.settings.vad_threshold_db = -37.25f;
  c.settings.sound_volume = 0.1f;
  c.settings.input_gain = 1e-7f;
  c.settings.output_volume = 3.4028235e38f;
  c.settings.noise_suppression = NoiseSuppression::Isolation;
  c.settings.camera_quality = CameraQuality::Low;
  c.settings.screen_preset = ScreenPreset::Sharp;
  c.settings.recent_emoji = {"😀", "👍🏽"};
  c.settings.emoji_tone = 5;
  c.settings.giphy_key = "gk";
  c.settings.spell_words = {"tovra"};
  // The one float whose shortest text, read as a double and rounded to
  // float, lands on its neighbour: the writer must spend more digits on it.
  c.user_volumes = {{"u1", 0.3f}, {"u2", 2.0f}, {"tiny", 0x1.5c87fap-84f}, {"max", -3.4028235e38f}};
  c.stream_volumes = {{"u1", 0.0f}};
  // K2 has an empty inner map, which must come back as an entry and not vanish, or the comparison
  // fails.
  c.last_read = {{"K1", {{12, 34}, {-1, std::numeric_limits<std::int64_t>::min()}}}, {"K2", {}}};
  c.muted_servers = {"K2"};
  c.muted_channels = {{"K1", {1, 2, 3}}};
  c.blocked = {"b1", "b2"};
  c.self_voice = SelfVoice{true, false};
  c.backup_dir = "/home/u/Backups";

  auto text = c.serialize();
  ASSERT_TRUE(text.ok()) << text.message();
  auto back = Config::parse(*text);
  ASSERT_TRUE(back.ok()) << back.message() << "\n" << *text;
  EXPECT_EQ(*back, c) << *text;

  // The defaults go round separately because they cover the empty lists and null values that the
  // filled object leaves out.
  auto defaults = Config::defaults().serialize();
  ASSERT_TRUE(defaults.ok());
  auto defaults_back = Config::parse(*defaults);
  ASSERT_TRUE(defaults_back.ok());
  EXPECT_EQ(*defaults_back, Config::defaults());
}

TEST(Config, WriterLayout) {
  Config c;
  c.servers.push_back({"K", "h", 1, std::nullopt, "n"});
  auto text = c.serialize();
  ASSERT_TRUE(text.ok());
  const std::string& t = *text;
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(t.rfind("{\n  \"display_name\": \"\",\n  \"servers\": [\n    {\n      \"key\": \"K\",\n"
                    "      \"host\": \"h\",\n      \"port\": 1,\n      \"invite\": null,\n      \"name\": \"n\"\n"
                    "    }\n  ],\n  \"settings\": {\n    \"input_device\": null,\n",
                    0),
            0u)
      << t;
  // The leading spaces and the trailing comma are part of the check. Whole floats keep their ".0",
  // and 0.7f is written as the short 0.7 and not as the longer digits of its double value.
  EXPECT_NE(t.find("    \"vad_threshold_db\": -50.0,\n"), std::string::npos) << t;
  EXPECT_NE(t.find("    \"sound_volume\": 0.7,\n"), std::string::npos) << t;
  EXPECT_NE(t.find("    \"input_gain\": 1.0,\n"), std::string::npos) << t;
  EXPECT_NE(t.find("    \"recent_emoji\": [],\n"), std::string::npos) << t;
  EXPECT_NE(t.find("    \"input_mode\": \"VoiceActivity\",\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  \"user_volumes\": {},\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  \"self_voice\": null,\n  \"backup_dir\": null\n}"), std::string::npos) << t;
  EXPECT_EQ(t.back(), '}');

  // All 30 settings keys, in declaration order.
  const char* keys[] = {"input_device", "output_device", "input_mode", "ptt_key", "ptt_release_ms", "vad_auto",
                        "vad_threshold_db", "noise_suppression", "echo_cancellation", "auto_gain",
                        "voice_bitrate_kbps", "voice_priority", "input_gain", "output_volume", "camera_device",
                        "camera_quality", "screen_preset", "share_audio", "start_with_windows", "start_hidden",
                        "close_to_tray", "tray_note_seen", "sounds", "sound_volume", "recent_emoji", "emoji_tone",
                        "giphy_key", "spellcheck", "spell_language", "spell_words"};
  // Each search starts at the previous hit, so a key written out of order is not found. The
  // newline and exactly four spaces before the quote keep the search at the depth of the settings
  // members.
  std::size_t at = 0;
  for (const char* k : keys) {
    auto found = t.find(std::string("\n    \"") + k + "\": ", at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
}

TEST(Config, WriterNeverProducesAnUnreadableFile) {
  Config c;
  c.settings.vad_threshold_db = std::numeric_limits<float>::infinity();
  c.settings.sound_volume = std::nanf("");
  c.user_volumes = {{"a", -std::numeric_limits<float>::infinity()}, {"b", 0.5f}};
  c.settings.input_device = std::string("Mic \xff\xfe");
  c.display_name = "ok";
  auto text = c.serialize();
  ASSERT_TRUE(text.ok());
  auto back = Config::parse(*text);
  ASSERT_TRUE(back.ok()) << back.message() << "\n" << *text;
  // parse does not replace bad floats itself, so getting the defaults back here shows that the
  // writer never passed on the infinity or the NaN. The non-finite map entry is gone as well.
  EXPECT_EQ(back->settings.vad_threshold_db, -50.0f);
  EXPECT_EQ(back->settings.sound_volume, 0.7f);
  EXPECT_EQ(back->user_volumes, (std::unordered_map<std::string, float>{{"b", 0.5f}}));
  // Each of the two invalid bytes turns into one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(back->settings.input_device, "Mic \xef\xbf\xbd\xef\xbf\xbd");

  // A device name may be repaired, but a path with a replaced byte would name a different folder,
  // so the writer fails instead.
  c.backup_dir = std::filesystem::path("/tmp/\xff");
  auto refused = c.serialize();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "path contains invalid UTF-8 characters");
}
