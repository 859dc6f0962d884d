#pragma once
// The picture work the frame's commands need: cropping a profile picture or
// server icon to PNG, preparing a custom emoji, and saving a picture with
// the save dialog; and the choosers' two frame steps. The App holds one set;
// the picture module supplies the real functions and tests supply their own.
//
// Thread: the GUI thread (the dispatcher calls them with no lock held).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/images/file_choosers.h"
#include "app/images/upload_prep.h"
#include "app/toolkit/ui_action.h"
#include "proto/result.h"

namespace tovra::app {

struct DialogState;
struct FrameContext;

using images::PreparedEmoji;
using images::SaveOutcome;

struct PictureSeams {
  // (bytes, centre x, centre y, zoom) -> PNG bytes, or the sentence to show.
  std::function<Result<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>&, float, float, float)> crop_avatar;
  std::function<Result<PreparedEmoji>(const std::vector<std::uint8_t>&)> prepare_custom_emoji;
  // (suggested file name, bytes) -> saved or cancelled, or the failure.
  std::function<Result<SaveOutcome>(const std::string&, const std::vector<std::uint8_t>&)> save_image_dialog;
  // Once a frame before drawing: the choosers' results become dialog
  // changes and commands. None: no choosers.
  std::function<void(const FrameContext&, DialogState&, std::vector<UiAction>&)> take_chooser_results;
  // Once a frame after the commands: the file dialogs asked for, on this
  // thread; returns the notices to show (a chooser that could not open).
  // None: no choosers.
  std::function<std::vector<std::string>()> run_file_dialogs;
};

// The picture module's functions and chooser steps, with the dialogs shown
// by `dialogs` (none: the desktop portal on the session bus).
PictureSeams default_picture_seams(std::shared_ptr<images::NativeDialogs> dialogs = nullptr);

}  // namespace tovra::app
