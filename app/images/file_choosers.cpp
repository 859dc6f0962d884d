/*
 * Carries file picks between frames: a request waits in a one-place slot, run_file_dialogs empties
 * the slot, shows the dialog and appends the choice to a result list, and the take functions hand
 * that list over and leave it empty. Image picks are read into memory on the way, while a folder
 * pick passes on its path alone. Saving uses no slot and runs its dialog at once.
 */
#include "app/images/file_choosers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

namespace tovra::images {
namespace {

// Each cell is a leaf lock: nothing else is taken while one is held, except
// that the folder slot stays locked while its dialog runs.
std::mutex image_slot_mu;
std::optional<ImagePickRequest> image_slot;
std::mutex folder_slot_mu;
std::optional<FolderPickRequest> folder_slot;
std::mutex picked_images_mu;
std::vector<PickedImages> picked_images;
std::mutex picked_folders_mu;
std::vector<PickedFolder> picked_folders;
std::mutex closed_mu;
bool dialog_closed = false;

void mark_closed() {
  std::lock_guard lock(closed_mu);
  dialog_closed = true;
}

// Reads in chunks of up to 64 KiB until limit + 1 bytes, the end of the file or an error; an error
// discards what was read. With a limit of 10,485,760 and full chunks, 160 reads reach the limit
// and the next asks for one byte: getting it shows the file is too big, getting none shows it fits
// exactly.
std::optional<std::vector<std::uint8_t>> read_prefix(const std::filesystem::path& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  bool ok = true;
  while (out.size() <= limit) {
    const std::size_t want = std::min<std::uint64_t>(sizeof buf, limit + 1 - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

void request_image_pick(PickPurpose purpose, bool multiple, const std::function<void()>& repaint) {
  {
    std::lock_guard lock(image_slot_mu);
    image_slot = ImagePickRequest{std::move(purpose), multiple};
  }
  // The lock is released by now, so the callback may itself post a request or take results.
  if (repaint) repaint();
}

void request_folder_pick(FolderPurpose purpose, std::string title, const std::function<void()>& repaint) {
  {
    std::lock_guard lock(folder_slot_mu);
    folder_slot = FolderPickRequest{purpose, std::move(title)};
  }
  if (repaint) repaint();
}

std::vector<std::string> run_file_dialogs(NativeDialogs& dialogs) {
  dialogs.idle();
  std::vector<std::string> notices;
  {
    std::lock_guard lock(folder_slot_mu);
    if (auto req = std::move(folder_slot)) {
      // Moving out of an optional leaves it engaged, so this reset is what empties the slot and
      // keeps the same dialog from opening again next frame.
      folder_slot.reset();
      auto chosen = dialogs.pick_folder(req->title);
      // Set before the answer is looked at, so a cancel and a failure count as closed too.
      mark_closed();
      if (!chosen) {
        notices.push_back(chosen.message());
      } else if (*chosen) {
        std::lock_guard out(picked_folders_mu);
        picked_folders.push_back(PickedFolder{req->purpose, **chosen});
      }
    }
  }
  std::optional<ImagePickRequest> req;
  {
    std::lock_guard lock(image_slot_mu);
    // Taken out under the lock but run after it, so an image request posted while the dialog is
    // open waits in the slot for the next call.
    req = std::move(image_slot);
    image_slot.reset();
  }
  if (req) {
    const std::string title = req->multiple ? "Choose images" : "Choose a picture";
    auto chosen = dialogs.open_files(title, req->multiple, true);
    mark_closed();
    if (!chosen) {
      notices.push_back(chosen.message());
    } else if (!chosen->empty()) {
      const std::uint64_t limit =
          std::holds_alternative<pick::Attachments>(req->purpose) ? kAttachmentReadLimit : kPictureReadLimit;
      std::vector<std::filesystem::path> paths = std::move(*chosen);
      if (!req->multiple) paths.resize(1);
      std::vector<PickedFile> files = load_files(paths, limit);
      if (!req->multiple && files.size() > 1) files.resize(1);
      if (!files.empty()) {
        std::lock_guard out(picked_images_mu);
        picked_images.push_back(PickedImages{std::move(req->purpose), std::move(files)});
      }
    }
  }
  return notices;
}

std::vector<PickedImages> take_picked_images() {
  std::lock_guard lock(picked_images_mu);
  return std::exchange(picked_images, {});
}

std::vector<PickedFolder> take_picked_folders() {
  std::lock_guard lock(picked_folders_mu);
  return std::exchange(picked_folders, {});
}

bool take_dialog_closed() {
  std::lock_guard lock(closed_mu);
  return std::exchange(dialog_closed, false);
}

std::vector<PickedFile> load_files(std::span<const std::filesystem::path> paths, std::uint64_t limit) {
  std::vector<PickedFile> out;
  for (const auto& path : paths) {
    const std::filesystem::path name = path.filename();
    // A path ending in a slash has an empty last component and is skipped too.
    if (name.empty() || name == "." || name == "..") continue;
    auto bytes = read_prefix(path, limit);
    if (!bytes) continue;
    std::string text = name.string();
    // Invalid UTF-8 becomes U+FFFD, so the name is always valid text.
    std::string clean;
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      // The lead byte gives the sequence's length, or 0 if it can't lead one. In "caf", byte E9,
      // ".png" the E9 announces three bytes, but "." is no continuation byte, so E9 alone is
      // replaced and ".png" survives.
      const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      bool ok = len > 0 && i + std::size_t(len) <= text.size();
      for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0xC0) == 0x80;
      if (ok) {
        clean.append(text, i, std::size_t(len));
        i += std::size_t(len);
      } else {
        clean += "\xEF\xBF\xBD";
        ++i;
      }
    }
    out.push_back(PickedFile{std::move(clean), std::move(*bytes)});
  }
  return out;
}

std::string safe_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
  std::string out;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out += c;
  }
  // Checked after control characters are gone, since dropping one from between two dots forms
  // "..".
  if (out == "." || out == "..") out.clear();
  return out.empty() ? "image" : out;
}

Result<SaveOutcome> save_image_dialog(NativeDialogs& dialogs, const std::string& suggested_name,
                                      std::span<const std::uint8_t> bytes) {
  auto chosen = dialogs.save_file("Save image", safe_file_name(suggested_name));
  mark_closed();
  if (!chosen) return chosen.error();
  if (!*chosen) return SaveOutcome::Cancelled;
  std::ofstream out(**chosen, std::ios::binary | std::ios::trunc);
  if (!out) return make_error(std::strerror(errno));
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing flushes the stream's buffer, so an error such as a full disk may show only now; the
  // check has to follow it.
  out.close();
  if (!out) return make_error(std::strerror(errno));
  return SaveOutcome::Saved;
}

}  // namespace tovra::images
