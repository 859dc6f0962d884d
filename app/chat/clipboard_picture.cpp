/*
 * Turns a raw clipboard picture into a PNG attachment: the size rule runs first, then the pixels
 * are encoded, then the frame context's attachment check takes the bytes. A picture that fails
 * either of the first two steps ends as an error notice and goes no further.
 */
#include "app/chat/clipboard_picture.h"

#include <fmt/format.h>

#include "app/ui/composer_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/composer_state.h"
#include "app/images/codecs.h"

namespace tovra::chat {

std::optional<std::string> clipboard_refusal(images::ClipboardFit fit) {
  switch (fit) {
    case images::ClipboardFit::Fits: return std::nullopt;
    case images::ClipboardFit::TooLarge:
      return fmt::format("{} is too large (at most 8192 pixels across).", kPastedImageName);
    // WrongSize leaves the switch and shares the could-not-be-read text below it.
    case images::ClipboardFit::WrongSize: break;
  }
  return std::string("The picture on the clipboard could not be read.");
}

std::optional<images::ClipboardPicture> clipboard_picture(const ComposerState& c) {
  return c.paste_clipboard_image ? c.paste_clipboard_image() : images::read_clipboard_picture();
}

void paste_clipboard_picture(const app::FrameContext& ctx, const ChatKey& key, images::ClipboardPicture picture,
                             std::vector<app::UiAction>& actions) {
  if (auto refused = clipboard_refusal(images::clipboard_picture_fit(picture.width, picture.height, picture.rgba.size()))) {
    actions.push_back(app::action::ShowNotice{std::move(*refused), true});
    return;
  }
  // The sizes become 32-bit only after the fit check has passed. The pixels are moved, so
  // `picture.rgba` must not be read after this.
  images::RgbaImage img{static_cast<std::uint32_t>(picture.width), static_cast<std::uint32_t>(picture.height),
                        std::move(picture.rgba)};
  auto png = images::encode_png(img);
  if (!png) {
    actions.push_back(app::action::ShowNotice{"The picture on the clipboard could not be read.", true});
    return;
  }
  ctx.check_attachment(key.server, key.channel, kPastedImageName, std::move(*png), actions);
}

}  // namespace tovra::chat
