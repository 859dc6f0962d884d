// The real client program on a real tovra-server with a bot (a headless
// engine, the server's owner): the bot sees the client's typing signals;
// text typed into the composer with xdotool, emoji included, reaches the
// bot and the server's database byte for byte, and a picture put on the
// clipboard with xclip and pasted with Ctrl+V arrives as an attachment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "app/images/testing/test_pictures.h"
#include "app/testing/test_util.h"
#include "app/testing/x11_probe.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;
using enginetest::ServerProcess;
using namespace std::chrono_literals;

std::vector<Message> history(Engine& engine, const std::string& key, std::int64_t channel) {
  auto session = engine.session(key);
  if (!session) return {};
  auto reply = enginetest::await_reply(engine, session->request(req::FetchHistory{channel, std::nullopt, 50}));
  if (!reply || !std::holds_alternative<ev::History>(*reply)) return {};
  return std::get<ev::History>(*reply).messages;
}

// xdotool into the client's focused window; its exit status. Keys are held
// half a second, as a hand holds them: the toolkit reads key states once a
// frame, and a press let go within one frame would go unseen.
int xdotool(const std::string& args) {
  return std::system(("xdotool search --sync --name '^Tovra$' windowfocus --sync " + args).c_str());
}

std::string hex_of(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The channel's message texts as the server stored them, each as hex (the
// database's own bytes), through the sqlite3 program.
std::vector<std::string> stored_texts(const fs::path& db, std::int64_t channel) {
  const std::string cmd = "sqlite3 -readonly '" + db.string() + "' 'SELECT hex(content) FROM messages WHERE channel_id = " +
                          std::to_string(channel) + " ORDER BY id'";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
  }
  pclose(p);
  return out;
}

TEST(EngineProcess, ComposerTextAndPastedPictureReachTheBot) {
  ServerProcess server;
  TempDir dir;
  const fs::path home = dir.path() / "home";
  Engine bot = enginetest::start_engine(enginetest::test_options(dir.path() / "bot"));
  auto key = bot.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(enginetest::eventually(
      [&] { return enginetest::is(enginetest::status_of(bot, *key), state::ConnState::Connected); }, 60s));
  std::int64_t general = 0;
  for (const auto& c : bot.shared().read()->find_server(*key)->channels)
    if (c.name == "general") general = c.id;
  ASSERT_NE(general, 0);
  std::string client_id;
  {
    // The client's data folder joins once through a headless engine.
    Engine once = enginetest::start_engine(enginetest::test_options(home));
    client_id = once.shared().read()->own_id;
    auto k = once.join(server.invite_link());
    ASSERT_TRUE(k.ok()) << k.message();
    ASSERT_TRUE(enginetest::eventually(
        [&] { return enginetest::is(enginetest::status_of(once, *k), state::ConnState::Connected); }, 60s));
    once.shutdown();
  }

  Child client(tovra_program(), {}, {"TOVRA_HOME=" + home.string()});
  X11Probe x;
  ASSERT_TRUE(x.ok());
  auto w = x.wait_for("tovra", "Tovra");
  ASSERT_TRUE(w);
  const fs::path log = home / "tovra.log";
  // Connected, and the composer on screen (its first frame starts the
  // dictionary's load); it takes the focus in the frames after.
  ASSERT_TRUE(enginetest::eventually(
      [&] {
        const std::string t = read_file(log);
        return t.find("connected server=") != std::string::npos && t.find("spellcheck: ") != std::string::npos;
      },
      60s));
  std::this_thread::sleep_for(1s);

  const std::string text = "héllo 😄👋🏽🇯🇵 done";
  ASSERT_TRUE(x.map_characters(U"héllo 😄👋🏽🇯🇵 done"));
  std::this_thread::sleep_for(300ms);  // the client reads the new key map
  ASSERT_EQ(xdotool("type --delay 80 '" + text + "'"), 0);
  // The signal of the first keystroke counts for 7 s at the bot.
  EXPECT_TRUE(enginetest::eventually(
      [&] {
        auto s = bot.shared().read();
        const auto& typing = s->find_server(*key)->typing;
        const auto it = typing.find(general);
        return it != typing.end() && it->second.count(client_id) != 0;
      },
      30s));  // once there, the mark stays 7 s: polled every 10 ms, it is seen
  // Held 1.5 s: the toolkit reads key states once a frame, and a press and
  // release both handled before the next frame of a slow (sanitizer, loaded)
  // run would never be seen. A held Enter repeats over an empty draft, so a
  // press that was not seen is pressed again; the text still goes out once.
  const auto arrived = [&] {
    for (const auto& m : history(bot, *key, general))
      if (m.content == text) return true;
    return false;
  };
  bool sent = false;
  for (int press = 0; press < 4 && !sent; ++press) {
    ASSERT_EQ(xdotool("keydown Return sleep 1.5 keyup Return"), 0);
    sent = enginetest::eventually(arrived, 15s);
  }
  std::string seen;
  for (const auto& m : history(bot, *key, general)) seen += "[" + m.content + "] ";
  if (!sent) {
    // What the window showed, kept beside the test's output.
    const auto rgb = x.pixels(*w);
    if (!rgb.empty()) {
      const auto shot = images::test::make_image(std::uint32_t(w->width), std::uint32_t(w->height), [&](auto px, auto py) {
        const std::uint32_t v = rgb[std::size_t(py) * std::size_t(w->width) + px];
        return images::test::Rgba{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255};
      });
      const auto png = images::test::png_file(shot);
      const fs::path out = fs::temp_directory_path() / ("composer-unsent-" + std::to_string(::getpid()) + ".png");
      std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
      ADD_FAILURE() << "the window as it was: " << out.string();
    }
  }
  EXPECT_TRUE(sent) << "messages: " << seen << "\n" << read_file(log);
  std::size_t copies = 0;
  for (const auto& m : history(bot, *key, general)) copies += m.content == text;
  EXPECT_EQ(copies, 1u);
  const auto stored = stored_texts(server.data() / "tovra.db", general);
  EXPECT_NE(std::find(stored.begin(), stored.end(), hex_of(text)), stored.end()) << hex_of(text);

  // A picture on the clipboard, pasted with Ctrl+V held as a hand holds it.
  const fs::path picture = dir.path() / "red.png";
  const auto png = images::test::png_file(images::test::solid(32, 24, {220, 20, 20, 255}));
  std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i '" + picture.string() + "'").c_str()), 0);
  ASSERT_EQ(xdotool("keydown ctrl keydown v sleep 1.5 keyup v keyup ctrl"), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(xdotool("keydown Return sleep 1.5 keyup Return"), 0);
  std::optional<Attachment> received;
  EXPECT_TRUE(enginetest::eventually(
      [&] {
        for (const auto& m : history(bot, *key, general))
          if (m.content.empty() && m.attachments.size() == 1) received = m.attachments.front();
        return received.has_value();
      },
      60s))
      << read_file(log);
  if (received) {
    EXPECT_EQ(received->name, "pasted-image.png");
    EXPECT_EQ(received->width, 32u);
    EXPECT_EQ(received->height, 24u);
  }
  x.close(*w);
  EXPECT_EQ(client.wait(60), 0) << read_file(log);
  // xclip serves the selection until another owner takes it or the X
  // server goes; nothing else of it is left to stop.
  bot.shutdown();
}

}  // namespace
}  // namespace tovra::test
