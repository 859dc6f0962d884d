// The crop window's rules (drag, wheel, clamp, reset, apply) as tables, and
// the window headless over the fake engine: Escape ends the job, a click on
// the backdrop does not, Apply sends the placement.
#include "app/ui/crop_job.h"

#include <gtest/gtest.h>

#include "app/testing/dialog_harness.h"

namespace tovra::test {
namespace {

using namespace app;

CropJob job(float w, float h, std::optional<std::string> target = std::nullopt) {
  CropJob j;
  j.key = "crop:test";
  j.target = std::move(target);
  j.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  j.width = w;
  j.height = h;
  return j;
}

TEST(CropRules, DragWheelAndClamp) {
  const struct {
    const char* name;
    float w, h, zoom, dx, dy, wheel;
    float cx, cy, z;
  } cases[] = {
      // A square at zoom 1 cannot move.
      {"square", 400, 400, 1, 80, -60, 0, 0.5f, 0.5f, 1},
      // A wide picture at zoom 1 moves in x only: 260 points show 400 of its
      // pixels, so 65 points left moves the centre 100 pixels right (1/8).
      {"wide", 800, 400, 1, -65, 40, 0, 0.625f, 0.5f, 1},
      {"wide, to its end", 800, 400, 1, -1000, 0, 0, 0.75f, 0.5f, 1},
      // A notch up zooms by 1.1; the zoom stays within 1..5.
      {"notch", 400, 400, 1, 0, 0, 1, 0.5f, 0.5f, 1.1f},
      {"notch down at 1", 400, 400, 1, 0, 0, -1, 0.5f, 0.5f, 1},
      {"many notches", 400, 400, 4.9f, 0, 0, 10, 0.5f, 0.5f, 5},
      // At zoom 2 a square moves up to a quarter either way.
      {"zoomed square", 400, 400, 2, 1000, 1000, 0, 0.25f, 0.25f, 2},
  };
  for (const auto& c : cases) {
    CropJob j = job(c.w, c.h);
    j.zoom = c.zoom;
    crop::drag(j, c.dx, c.dy);
    crop::wheel(j, c.wheel);
    crop::clamp_centre(j);
    EXPECT_NEAR(j.centre_x, c.cx, 1e-5) << c.name;
    EXPECT_NEAR(j.centre_y, c.cy, 1e-5) << c.name;
    EXPECT_NEAR(j.zoom, c.z, 1e-5) << c.name;
  }
}

TEST(CropRules, ApplySendsTheCentreAndThePartKept) {
  const struct {
    const char* name;
    float zoom, cx, cy;
    float sent_x, sent_y, keep;
  } cases[] = {
      {"untouched", 1, 0.5f, 0.5f, 0.5f, 0.5f, 1},
      {"zoom 5", 5, 0.5f, 0.5f, 0.5f, 0.5f, 0.2f},
      {"clamped on apply", 2, 0.0f, 1.0f, 0.25f, 0.75f, 0.5f},
  };
  for (const auto& c : cases) {
    CropJob j = job(300, 300);
    j.zoom = c.zoom;
    j.centre_x = c.cx;
    j.centre_y = c.cy;
    const crop::Placement p = crop::apply(j);
    EXPECT_NEAR(p.centre_x, c.sent_x, 1e-6) << c.name;
    EXPECT_NEAR(p.centre_y, c.sent_y, 1e-6) << c.name;
    EXPECT_NEAR(p.keep, c.keep, 1e-6) << c.name;
  }
  // The kind decides the command.
  UiAction own = crop::apply_action(job(300, 300));
  ASSERT_TRUE(std::holds_alternative<action::SetAvatarFromCrop>(own));
  EXPECT_EQ(std::get<action::SetAvatarFromCrop>(own).zoom, 1.0f);
  UiAction icon = crop::apply_action(job(300, 300, "k1"));
  ASSERT_TRUE(std::holds_alternative<action::SetServerIcon>(icon));
  EXPECT_EQ(std::get<action::SetServerIcon>(icon).server, "k1");

  CropJob moved = job(800, 400);
  moved.zoom = 3;
  moved.centre_x = 0.2f;
  crop::reset(moved);
  EXPECT_EQ(moved.zoom, 1);
  EXPECT_EQ(moved.centre_x, 0.5f);
  EXPECT_EQ(moved.centre_y, 0.5f);
}

class CropWindow : public DialogHarness {};

TEST_F(CropWindow, EscapeDropsTheJobABackdropClickDoesNot) {
  start();
  app_->dialog_state().crop_job = job(400, 400);
  frames(3);
  EXPECT_NE(text("Edit Image"), nullptr);
  EXPECT_NE(text("Loading…"), nullptr);  // three bytes never decode
  click_at(ImVec2(5, 5));
  EXPECT_TRUE(app_->dialog_state().crop_job);
  press_escape();
  EXPECT_FALSE(app_->dialog_state().crop_job);
}

TEST_F(CropWindow, EscapeGoesToTheCropWindowBeforeTheDialogUnderIt) {
  start();
  open(modal::Settings{0});
  app_->dialog_state().crop_job = job(400, 400);
  frames(2);
  press_escape();
  EXPECT_FALSE(app_->dialog_state().crop_job);
  EXPECT_TRUE(app_->dialog_state().dialog) << "the settings stay open";
}

TEST_F(CropWindow, ApplyUntouchedSendsTheWholeShorterSideCentred) {
  std::vector<std::array<float, 3>> crops;
  PictureSeams seams = default_picture_seams();
  seams.crop_avatar = [&](const std::vector<std::uint8_t>&, float x, float y, float keep) {
    crops.push_back({x, y, keep});
    return Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(7));
  };
  start("{}", seams);
  app_->dialog_state().crop_job = job(400, 300, "k1");
  frames(3);
  EXPECT_NE(text("Edit Server Icon"), nullptr);
  ASSERT_TRUE(click("Apply"));
  EXPECT_FALSE(app_->dialog_state().crop_job);
  ASSERT_EQ(crops.size(), 1u);
  EXPECT_EQ(crops[0], (std::array<float, 3>{0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(calls().back(), "set_server_icon k1 7");

  // Cancel sends nothing.
  app_->dialog_state().crop_job = job(400, 300);
  frames(3);
  ASSERT_TRUE(click("Cancel"));
  EXPECT_FALSE(app_->dialog_state().crop_job);
  EXPECT_EQ(crops.size(), 1u);
}

}  // namespace
}  // namespace tovra::test
