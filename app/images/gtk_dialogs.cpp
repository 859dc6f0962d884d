#include "app/images/gtk_dialogs.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>

namespace tovra::images {
namespace {

// Interface thread only, like GTK itself.
bool started = false;
bool tried = false;  // GTK wants its setup calls before its first start only
XErrorHandler gtk_error_handler = nullptr;
XIOErrorHandler gtk_io_error_handler = nullptr;

bool start_gtk() {
  if (started) return true;
  // The client formats and parses numbers in the C locale; GTK must not
  // switch it to the user's.
  if (!tried) {
    gtk_disable_setlocale();
    if (!g_get_prgname()) g_set_prgname("tovra");
    tried = true;
  }
  XErrorHandler before = XSetErrorHandler(nullptr);
  XSetErrorHandler(before);
  XIOErrorHandler io_before = XSetIOErrorHandler(nullptr);
  XSetIOErrorHandler(io_before);
  const bool ok = gtk_init_check(nullptr, nullptr);
  // Whatever GTK installed is kept aside for the times GTK runs.
  gtk_error_handler = XSetErrorHandler(before);
  gtk_io_error_handler = XSetIOErrorHandler(io_before);
  started = ok;
  return ok;
}

// GTK's Xlib handlers in place for the scope, the window's back after it.
class GtkTurn {
 public:
  GtkTurn()
      : error_(XSetErrorHandler(gtk_error_handler)), io_error_(XSetIOErrorHandler(gtk_io_error_handler)) {}
  ~GtkTurn() {
    XSetErrorHandler(error_);
    XSetIOErrorHandler(io_error_);
  }
  GtkTurn(const GtkTurn&) = delete;
  GtkTurn& operator=(const GtkTurn&) = delete;

 private:
  XErrorHandler error_;
  XIOErrorHandler io_error_;
};

void drain_events() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

struct Chooser {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  bool multiple = false;
  bool images_only = false;
  const std::string* suggested_name = nullptr;
};

// Runs one dialog to its answer; the chosen paths (none on a cancel).
Result<std::vector<std::filesystem::path>> run_chooser(const std::string& title, const Chooser& c) {
  if (!start_gtk()) return make_error(std::string(kNoGtkText));
  GtkTurn turn;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), nullptr, c.action, c.accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Opened on the home folder, not GTK's "Recent" list, where no folder can
  // be selected and a typed folder isn't taken.
  if (const gchar* home = g_get_home_dir()) gtk_file_chooser_set_current_folder(chooser, home);
  gtk_file_chooser_set_select_multiple(chooser, c.multiple);
  if (c.images_only) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Images");
    // GTK 3 matches patterns with case; cameras write upper-case names.
    for (const char* ext : {"png", "jpg", "jpeg", "gif", "webp"}) {
      std::string lower = std::string("*.") + ext, upper = lower;
      for (char& ch : upper) ch = static_cast<char>(g_ascii_toupper(ch));
      gtk_file_filter_add_pattern(filter, lower.c_str());
      gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
  if (c.suggested_name) {
    gtk_file_chooser_set_current_name(chooser, c.suggested_name->c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  }
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
  std::vector<std::filesystem::path> out;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) {
      out.emplace_back(static_cast<const char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  g_object_unref(native);
  // The dialog's window goes away now, not at GTK's next turn.
  drain_events();
  return out;
}

std::optional<std::filesystem::path> first(std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

}  // namespace

bool GtkDialogs::available() { return start_gtk(); }

Result<std::vector<std::filesystem::path>> GtkDialogs::open_files(const std::string& title, bool multiple,
                                                                  bool images_only) {
  Chooser c;
  c.multiple = multiple;
  c.images_only = images_only;
  return run_chooser(title, c);
}

Result<std::optional<std::filesystem::path>> GtkDialogs::pick_folder(const std::string& title) {
  Chooser c;
  c.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  c.accept = "_Select";
  auto chosen = run_chooser(title, c);
  if (!chosen) return chosen.error();
  return first(std::move(*chosen));
}

Result<std::optional<std::filesystem::path>> GtkDialogs::save_file(const std::string& title,
                                                                   const std::string& suggested_name) {
  Chooser c;
  c.action = GTK_FILE_CHOOSER_ACTION_SAVE;
  c.accept = "_Save";
  c.suggested_name = &suggested_name;
  auto chosen = run_chooser(title, c);
  if (!chosen) return chosen.error();
  return first(std::move(*chosen));
}

void GtkDialogs::idle() {
  if (!started) return;
  GtkTurn turn;
  drain_events();
}

}  // namespace tovra::images
