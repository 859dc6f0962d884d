// The dialogs in a real window over the fake engine on the test's X server,
// read back from the window's own frame hook: Join with an error, Add a
// server with the pointer (moved by xdotool) on a card, Bug reports with a
// card, Settings on Voice & Video, the crop window's shade and circle, and
// Server settings on Overview (icon cell, GIF section), Roles (list,
// swatches, a permission the user lacks) and Backups.
// (Under the suite of the window tests, which run without leak checks.)
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/images/codecs.h"
#include "app/images/testing/test_pictures.h"
#include "app/toolkit/role_list.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/testing/window_shot.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {
using Clock = std::chrono::steady_clock;

// TOVRA_DIALOG_SHOTS=folder keeps the last frame of each test as PNG.
using Shot = shots::CheckedRun;
constexpr const char* kShotsFolder = "TOVRA_DIALOG_SHOTS";

// The setup puts the app and the fake engine into the state under test. The check then sees the
// drawn pixels, returning true to ask for another frame and false to end the run. Tests copy what
// they need out of the check and compare it afterwards, so a missing item fails at an ASSERT and
// not inside the loop.
std::shared_ptr<FakeEngine> run(const std::string& fixture, const std::function<void(App&, FakeEngine&)>& setup,
                                Shot::Check check) {
  return shots::run_checked(kShotsFolder, fixture, setup, std::move(check));
}

// Gives null when nothing of that kind and text was drawn, so callers test the pointer and copy
// the item before a later frame replaces the record.
const DrawnItem* item(DrawnItem::Kind kind, const std::string& text) { return shots::last_item(kind, text); }
using shots::close_pixels;

const std::string kServer = R"({"servers": [{"key": "k1", "name": "Friends", "status": "connected"}]})";

TEST(AppWindow, DialogJoinWithAnError) {
  Pixels shot;
  std::optional<DrawnItem> error;
  run("{}",
      [](App& app, FakeEngine&) { app.dialog_state().open_dialog(modal::JoinServer{"tovra://nowhere", "the link is incomplete"}); },
      [&](App& app, const Pixels& px) {
        // The first frames are let through, since an ImGui window may need more than one to settle
        // its size and position.
        if (app.frames() < 5) return true;
        shot = px;
        if (const DrawnItem* e = item(DrawnItem::Kind::Text, "the link is incomplete")) error = *e;
        return false;
      });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->colour, 0xe5484du);
  // Smoothed letter edges blend with the background, so the test counts pixels near the colour and
  // does not ask for an exact match at one point.
  EXPECT_GT(close_pixels(shot, error->min, error->max, 0xe5484d, 40), 10);
  EXPECT_EQ(shot.at(int(error->min.x) - 3, int(error->min.y) - 3), 0x1e1916u);  // the dialog's fill
}

TEST(AppWindow, DialogAddServerWithAHoveredCard) {
  Pixels shot;
  std::optional<DrawnItem> card, other;
  // Keeps the pointer command to a single run, although the check is called again while the hover
  // is awaited.
  bool moved = false;
  run("{}", [](App& app, FakeEngine&) { app.dialog_state().open_dialog(modal::AddServer{}); },
      [&](App& app, const Pixels& px) {
        const DrawnItem* c = item(DrawnItem::Kind::Rect, "card:add-join");
        if (app.frames() < 5 || !c) return true;
        if (!moved) {
          // The pointer goes onto the card the way a user's would.
          const std::string cmd = fmt::format("xdotool mousemove {} {}", int((c->min.x + c->max.x) / 2),
                                              int((c->min.y + c->max.y) / 2));
          EXPECT_EQ(std::system(cmd.c_str()), 0);
          moved = true;
          return true;
        }
        // The pointer's motion reaches the window through the X server some frames later, so the
        // fill colour is the signal to go on, not a frame count. If it never changes, card stays
        // empty and the ASSERT below fails.
        if (c->colour != 0x3a312b) return true;  // the motion has not arrived yet
        // Both cards and the pixels are taken from the same frame, so the positions match the
        // picture.
        card = *c;
        if (const DrawnItem* o = item(DrawnItem::Kind::Rect, "card:add-create")) other = *o;
        shot = px;
        return false;
      });
  ASSERT_TRUE(card);
  ASSERT_TRUE(other);
  // Inside the hovered card, away from its text; its outline in the accent.
  EXPECT_EQ(shot.at(int(card->max.x) - 8, int(card->max.y) - 6), 0x3a312bu);
  // A strip two pixels high across the top edge, starting 20 in from each side to keep clear of
  // the corners.
  EXPECT_GT(close_pixels(shot, ImVec2(card->min.x + 20, card->min.y - 1), ImVec2(card->max.x - 20, card->min.y + 1),
                         0xff7a3d, 30),
            50);
  // The card without the pointer keeps the plain fill, so the hover colour is not simply given to
  // both.
  EXPECT_EQ(shot.at(int(other->max.x) - 8, int(other->max.y) - 6), 0x2f2823u);
}

TEST(AppWindow, DialogBugReportsWithACard) {
  Pixels shot;
  std::optional<DrawnItem> card;
  run(kServer,
      [](App& app, FakeEngine& e) {
        // The list is stored before the dialog opens, so the card can be drawn from the first
        // frame and no answer from the engine is needed.
        e.shared().write()->bugs["k1"] = {
            BugEntry{7, 1709647620000, BugStatus::New, BugReport{"Voice cuts out", "It stops.", "0.6.4", "linux", ""}}};
        app.dialog_state().open_dialog(modal::BugReports{"k1", 0});
      },
      [&](App& app, const Pixels& px) {
        if (app.frames() < 5) return true;
        if (const DrawnItem* c = item(DrawnItem::Kind::Rect, "bug-card")) card = *c;
        shot = px;
        return false;
      });
  ASSERT_TRUE(card);
  EXPECT_EQ(card->colour, 0x2f2823u);
  // A point near the top right corner, clear of the card's text, shows the fill in the real pixels
  // as well as in the record.
  EXPECT_EQ(shot.at(int(card->max.x) - 6, int(card->min.y) + 4), 0x2f2823u);
}

TEST(AppWindow, DialogSettingsOnVoiceAndVideo) {
  Pixels shot;
  std::optional<DrawnItem> check, nav;
  const std::string devices =
      R"({"devices": {"inputs": [{"id": "hw:1", "name": "USB microphone"}],
                      "outputs": [{"id": "hw:0", "name": "Speakers"}]}})";
  // Page 1 is Voice & Video, which the highlighted entry below confirms.
  run(devices, [](App& app, FakeEngine&) { app.dialog_state().open_dialog(modal::Settings{1}); },
      [&](App& app, const Pixels& px) {
        if (app.frames() < 5) return true;
        if (const DrawnItem* c = item(DrawnItem::Kind::Rect, "button:Let's check")) check = *c;
        if (const DrawnItem* n = item(DrawnItem::Kind::Rect, "selectable:Voice & Video")) nav = *n;
        shot = px;
        return false;
      });
  ASSERT_TRUE(check);
  ASSERT_TRUE(nav);
  // Three pixels in from the bottom left corner the button shows its fill, with no label in the
  // way.
  EXPECT_EQ(shot.at(int(check->min.x) + 3, int(check->max.y) - 3), 0xff7a3du);
  EXPECT_NE(shot.at(int(nav->min.x) + 1, int(nav->min.y) + 1), 0x1e1916u) << "the page's entry is highlighted";
}

TEST(AppWindow, DialogCropWindowShadeAndCircle) {
  images::RgbaImage green{400, 300, {}};
  green.pixels.resize(green.byte_size());
  // Four bytes for each pixel, in the order red, green, blue, alpha. The result reads back from
  // the window as 0x20e040.
  for (std::size_t i = 0; i < green.pixels.size(); i += 4) {
    green.pixels[i] = 0x20;
    green.pixels[i + 1] = 0xe0;
    green.pixels[i + 2] = 0x40;
    green.pixels[i + 3] = 0xff;
  }
  auto png = images::encode_png(green);
  // Checked before the run, because the setup moves the encoded bytes out of png and there is no
  // value to move after a failure.
  ASSERT_TRUE(png.ok());
  Pixels shot;
  std::optional<DrawnItem> area;
  run("{}",
      [&](App& app, FakeEngine&) {
        CropJob job;
        job.key = "crop:green";
        job.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(png).value());
        job.width = 400;
        job.height = 300;
        // Storing the job is enough to bring up the crop window; no dialog is opened here.
        app.dialog_state().crop_job = std::move(job);
      },
      [&](App& app, const Pixels& px) {
        const DrawnItem* a = item(DrawnItem::Kind::Rect, "crop-area");
        if (!a) return true;
        const int cx = int((a->min.x + a->max.x) / 2), cy = int((a->min.y + a->max.y) / 2);
        // Decoding takes an unknown number of frames, so the test waits for the picture's own
        // colour at the centre. The shade leaves the centre clear, so the colour is exact there.
        if (px.at(cx, cy) != 0x20e040u) return true;  // the picture is still decoding
        area = *a;
        shot = px;
        return false;
      });
  ASSERT_TRUE(area);
  const int cx = int((area->min.x + area->max.x) / 2), cy = int((area->min.y + area->max.y) / 2);
  // Inside the circle the picture; outside radius 130, black at alpha 160 over it.
  EXPECT_EQ(shot.at(cx + 100, cy), 0x20e040u);
  // 145 is 15 points outside the circle, past the white outline.
  const std::uint32_t shaded = shot.at(cx + 145, cy);
  // Black at alpha 160 leaves 95 of 255 parts of the picture: green 0xe0 is 224 and becomes 83,
  // red 0x20 is 32 and becomes 11. The tolerance of 3 below takes up differences in rounding.
  const auto dim = [](int v) { return v * 95 / 255; };
  EXPECT_NEAR(int((shaded >> 8) & 0xff), dim(0xe0), 3);
  // Pixels come back as 0xRRGGBB with nothing above red, so the shift needs no mask.
  EXPECT_NEAR(int(shaded >> 16), dim(0x20), 3);
  // The white circle at radius 130.
  EXPECT_GT(close_pixels(shot, ImVec2(cx + 128, cy - 2), ImVec2(cx + 133, cy + 3), 0xffffff, 40), 2);
  // The same outline is looked for straight above the centre, so a shape with the right width but
  // another height would fail.
  EXPECT_GT(close_pixels(shot, ImVec2(cx - 2, cy - 133), ImVec2(cx + 3, cy - 128), 0xffffff, 40), 2);
}

// The user owns this server, and its features list what the settings can offer. The backup error
// is there for the Backups test further down, which shares this fixture.
const std::string kOwnServer =
    R"({"servers": [{"key": "k1", "name": "Game Night", "status": "connected", "me": "u1", "icon": "f1",
                     "members": [{"user_id": "u1", "name": "Me", "role": "owner"}],
                     "features": ["server_icon", "bug_reports", "giphy", "roles", "custom_emoji", "backup"],
                     "backup": {"last_error": "Not connected to the server right now."}}]})";

TEST(AppWindow, DialogServerSettingsOverview) {
  Pixels shot;
  std::optional<DrawnItem> icon, key_box, save, turn_on;
  run(kOwnServer,
      [](App& app, FakeEngine& e) {
        // The icon is handed over as an encoded PNG under the file id f1 that the fixture names,
        // so the app has to decode it as it would a downloaded one.
        const auto png = images::test::png_file(images::test::solid(128, 128, {0x20, 0xe0, 0x40, 0xff}));
        e.set_file("k1", "f1", state::FileState::ready(std::make_shared<const std::vector<std::uint8_t>>(png)));
        app.dialog_state().open_dialog(modal::ServerSettings{"k1", "Game Night", 0});
      },
      [&](App& app, const Pixels& px) {
        const DrawnItem* i = item(DrawnItem::Kind::Rect, "server-icon");
        if (app.frames() < 5 || !i) return true;  // the icon is still decoding
        icon = *i;
        if (const DrawnItem* k = item(DrawnItem::Kind::Rect, "field:giphy-key")) key_box = *k;
        if (const DrawnItem* b = item(DrawnItem::Kind::Rect, "button:Save")) save = *b;
        if (const DrawnItem* b = item(DrawnItem::Kind::Rect, "button:Turn on")) turn_on = *b;
        shot = px;
        return false;
      });
  ASSERT_TRUE(icon);
  ASSERT_TRUE(key_box);
  ASSERT_TRUE(save);
  ASSERT_TRUE(turn_on);
  EXPECT_EQ(item(DrawnItem::Kind::Rect, "server-icon-initials"), nullptr);
  // The 80-point cell shows the picture, its corners rounded away.
  const int cx = int((icon->min.x + icon->max.x) / 2), cy = int((icon->min.y + icon->max.y) / 2);
  EXPECT_NEAR(icon->max.x - icon->min.x, 80, 1);
  EXPECT_EQ(shot.at(cx, cy), 0x20e040u);
  // 20 points in from the bottom right corner is still picture, while one point in from the top
  // left, checked next, is cut off by the rounding.
  EXPECT_EQ(shot.at(int(icon->max.x) - 20, int(icon->max.y) - 20), 0x20e040u);
  EXPECT_NE(shot.at(int(icon->min.x) + 1, int(icon->min.y) + 1), 0x20e040u);
  // The GIF section: its label, the hint and the key box above a dimmed
  // Turn on (nothing typed), while Save is the full accent.
  EXPECT_NE(item(DrawnItem::Kind::Text, "GIF SEARCH (GIPHY)"), nullptr);
  EXPECT_LT(key_box->min.y, save->min.y);
  EXPECT_NEAR(key_box->max.x - key_box->min.x, 260, 1);
  EXPECT_EQ(shot.at(int(save->min.x) + 3, int(save->max.y) - 3), 0xff7a3du);
  const ImVec2 dim_at(turn_on->min.x + 3, turn_on->max.y - 4);
  // The box covers a single pixel, so a count of 1 means that this pixel is within 16 of the
  // dimmed colour.
  EXPECT_EQ(close_pixels(shot, dim_at, ImVec2(dim_at.x + 1, dim_at.y + 1), 0x7a4029, 16), 1);
}

// The colours are decimal: 15277667 is 0xe91e63, the value looked for in the list's dot and among
// the swatches. The user is a plain member with the Mods role alone, whose perms of 17 are the
// bits 16 and 1; that is enough to give Manage channels but not Ban members.
const std::string kRolesServer =
    R"({"servers": [{"key": "k1", "name": "One", "status": "connected", "me": "u1",
                     "roles": [{"id": 1, "name": "Mods", "color": 1122867, "position": 2, "perms": 17},
                               {"id": 2, "name": "Helpers", "color": 15277667, "position": 1, "perms": 0}],
                     "members": [{"user_id": "u1", "name": "Me", "roles": [1]}],
                     "features": ["roles"]}]})";

TEST(AppWindow, DialogServerSettingsRoles) {
  Pixels shot;
  std::optional<DrawnItem> dot, first_swatch, allowed, lacking;
  std::vector<DrawnItem> swatches;
  run(kRolesServer,
      [](App& app, FakeEngine& e) {
        // Puts Helpers, the second role of the fixture, into the draft directly, so the editor
        // opens on it without a click in the list.
        app.dialog_state().role_draft = dialogs::draft_of(e.shared().read()->servers[0].roles[1]);
        app.dialog_state().open_dialog(modal::ServerSettings{"k1", "One", 1});
      },
      [&](App& app, const Pixels& px) {
        if (app.frames() < 5) return true;
        if (const DrawnItem* d = item(DrawnItem::Kind::Rect, "role:dot:Helpers")) dot = *d;
        if (const DrawnItem* a = item(DrawnItem::Kind::Rect, "permission:Manage channels")) allowed = *a;
        if (const DrawnItem* l = item(DrawnItem::Kind::Rect, "permission-disabled:Ban members")) lacking = *l;
        // The swatches share one text, and item() would return just one of them, so the whole
        // record is walked. This happens only in the frame that ends the run, so none is collected
        // twice.
        for (const auto& d : DrawRecord::last_frame())
          if (d.kind == DrawnItem::Kind::Rect && d.text == "swatch") swatches.push_back(d);
        shot = px;
        return false;
      });
  ASSERT_TRUE(dot);
  ASSERT_TRUE(allowed);
  ASSERT_TRUE(lacking);
  // Must stop the test on a wrong count, since the loop below indexes all nine.
  ASSERT_EQ(swatches.size(), 9u);
  // The list's colour dot of the picked role.
  EXPECT_EQ(shot.at(int((dot->min.x + dot->max.x) / 2), int((dot->min.y + dot->max.y) / 2)), 0xe91e63u);
  // The nine swatches in order, 18 points square.
  const std::uint32_t want[] = {0x1abc9c, 0x2ecc71, 0x3498db, 0x9b59b6, 0xe91e63,
                                0xf1c40f, 0xe67e22, 0xe74c3c, 0x95a5a6};
  for (std::size_t i = 0; i < 9; ++i) {
    const DrawnItem& sw = swatches[i];
    EXPECT_NEAR(sw.max.x - sw.min.x, 18, 0.5) << i;
    EXPECT_EQ(shot.at(int((sw.min.x + sw.max.x) / 2), int((sw.min.y + sw.max.y) / 2)), want[i]) << i;
    // Each swatch starts to the right of the one before it, so an overlap or a wrap onto a second
    // row would fail.
    if (i) EXPECT_GT(sw.min.x, swatches[i - 1].max.x) << i;
  }
  // A permission the user lacks shows dimmed beside one the user may give:
  // the checkbox boxes left of the labels differ, and the lacking label is
  // fainter.
  const auto box_pixel = [&](const DrawnItem& d) { return shot.at(int(d.min.x) - 12, int((d.min.y + d.max.y) / 2)); };
  EXPECT_NE(box_pixel(*allowed), box_pixel(*lacking));
  EXPECT_GT(close_pixels(shot, allowed->min, allowed->max, 0xeee6df, 30), 20);
  // At the tolerance that finds more than 20 pixels in the other label, not one pixel here may
  // come near the full text colour.
  EXPECT_EQ(close_pixels(shot, lacking->min, lacking->max, 0xeee6df, 30), 0);
}

TEST(AppWindow, DialogServerSettingsBackups) {
  Pixels shot;
  std::optional<DrawnItem> status, failure, button;
  std::filesystem::path folder;
  run(kOwnServer,
      [&](App& app, FakeEngine& e) {
        // The folder comes from the engine while the setup has it at hand; after the run it is
        // compared with the path the page drew.
        folder = e.backup_folder("k1");
        app.dialog_state().open_dialog(modal::ServerSettings{"k1", "Game Night", 3});
      },
      [&](App& app, const Pixels& px) {
        if (app.frames() < 5) return true;
        if (const DrawnItem* t = item(DrawnItem::Kind::Text, "Not backed up yet")) status = *t;
        // The page puts its own words before the last_error text of the fixture.
        if (const DrawnItem* t = item(DrawnItem::Kind::Text, "The last try failed: Not connected to the server right now."))
          failure = *t;
        if (const DrawnItem* b = item(DrawnItem::Kind::Rect, "button:Back up now")) button = *b;
        shot = px;
        return false;
      });
  ASSERT_TRUE(status);
  ASSERT_TRUE(failure);
  ASSERT_TRUE(button);
  EXPECT_NE(item(DrawnItem::Kind::Text, folder.string()), nullptr);
  EXPECT_GT(close_pixels(shot, status->min, status->max, 0xeee6df, 40), 10);
  EXPECT_GT(close_pixels(shot, failure->min, failure->max, 0xe5484d, 40), 10);
  // The failure line comes below the status line; the extra point allows the two boxes to touch.
  EXPECT_LT(status->max.y, failure->min.y + 1);
  EXPECT_EQ(shot.at(int(button->min.x) + 3, int(button->max.y) - 3), 0xff7a3du);
}

}  // namespace
}  // namespace tovra::app

namespace tovra::app {
namespace {

// The invite link is drawn as it is copied: every character leaves ink,
// the colon after the scheme too.
TEST(AppWindow, DialogInviteDrawsTheLinkExactly) {
  // Mixes colons, slashes, dots, a dash, an underscore, digits and both letter cases, so a glyph
  // lost in drawing shows up whichever kind it is.
  const std::string link = "tovra://127.0.0.1:7767/Ab3dE/k2ZQ-x_yWm9A";
  Pixels shot;
  std::optional<DrawnItem> drawn;
  std::vector<std::pair<float, float>> columns;  // each character's left and right
  run(kServer,
      [&](App& app, FakeEngine& e) {
        // The invite is already stored when the dialog opens, so the link can be shown without the
        // engine making one.
        e.shared().write()->find_server("k1")->last_invite = link;
        app.dialog_state().open_dialog(modal::Invite{"k1"});
      },
      [&](App& app, const Pixels& px) {
        if (app.frames() < 5) return true;
        if (const DrawnItem* t = item(DrawnItem::Kind::Text, link)) {
          drawn = *t;
          // Size and family must match the drawn text, or the measured columns would drift away
          // from the letters.
          const TextStyle style{t->size, Family::Monospace};
          // Character i lies between the width of the first i characters and that of the first i +
          // 1. With an equal advance w, the third one runs from 2w to 3w. The link is plain ASCII,
          // so one byte is one character.
          for (std::size_t i = 0; i < link.size(); ++i)
            columns.emplace_back(t->min.x + measure_text(style, link.substr(0, i)).x,
                                 t->min.x + measure_text(style, link.substr(0, i + 1)).x);
        }
        shot = px;
        return false;
      });
  // Stops the test here if the link was not found, because columns would then be empty and the
  // loop below would read past its end.
  ASSERT_TRUE(drawn) << "the link is drawn as one text";
  // Each character's box holds text-coloured pixels (#eee6df on #1a1512).
  for (std::size_t i = 0; i < link.size(); ++i)
    EXPECT_GT(shots::close_pixels(shot, ImVec2(columns[i].first, drawn->min.y),
                                  ImVec2(columns[i].second + 1, drawn->max.y), 0xeee6df, 90),
              0)
        << "no ink for '" << link[i] << "' at " << i;
}

}  // namespace
}  // namespace tovra::app
