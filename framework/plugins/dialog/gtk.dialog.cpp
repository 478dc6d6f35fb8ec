#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <future>

#include "framework/app.hpp"
#include "framework/plugins/dialog/dialog.hpp"

namespace dk::framework::dialog {

namespace fs = std::filesystem;

namespace {

// The window of that label (its role, gtk.window.cpp), so the dialog stays above it.
GtkWindow* window_of(const std::string& label) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* role = gtk_window_get_role(w);
    if (role && label == role && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

// "*.wav" that also finds "TALK.WAV": GTK 3's patterns compare case.
std::string pattern_of(const std::string& extension) {
  std::string out = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One dialog's answer. The signal handler holds it until the dialog is gone: a dialog destroyed
// without a response (its window closed) answers as cancelled, so the waiting call always returns.
template <class T>
struct Pending {
  std::promise<T> done;
  bool answered = false;
  void answer(T value) {
    if (answered) return;
    answered = true;
    done.set_value(std::move(value));
  }
  using Held = std::shared_ptr<Pending>;
  static gpointer hold(const Held& p) { return new Held(p); }
  static Pending& of(gpointer data) { return **static_cast<Held*>(data); }
  static void release(gpointer data, GClosure*) {
    auto* held = static_cast<Held*>(data);
    (*held)->answer(T{});
    delete held;
  }
};
using PendingPaths = Pending<std::vector<fs::path>>;
using PendingButton = Pending<std::optional<std::size_t>>;

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::vector<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      chosen.emplace_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  PendingPaths::of(data).answer(std::move(chosen));
  g_object_unref(dialog);  // the emission holds its own reference until this returns
}

void apply_default_path(GtkFileChooser* chooser, const FileRequest& request) {
  if (!request.default_path) return;
  const fs::path& path = *request.default_path;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  // Not a folder: its folder is shown and its name proposed (saving) or selected (opening).
  if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  if (request.kind == FileRequest::Kind::Save) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (fs::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

void show_chooser(const FileRequest& request, const PendingPaths::Held& pending) {
  const bool save = request.kind == FileRequest::Kind::Save;
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = !request.title.empty() ? request.title
                            : save                 ? "Save File"
                            : request.directory    ? "Open Folder"
                                                   : "Open File";
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), window_of(request.window), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : request.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, pattern_of(ext).c_str());
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
  apply_default_path(chooser, request);
  g_signal_connect_data(native, "response", G_CALLBACK(on_chooser_response), PendingPaths::hold(pending),
                        PendingPaths::release, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  PendingButton::of(data).answer(response >= 0 ? std::optional<std::size_t>(response) : std::nullopt);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

std::string button_text(const Button& button) {
  // The standard buttons in the desktop's language; a custom label shown as it is, no mnemonic.
  if (button.label != button.answer) return g_dgettext("gtk30", button.label.c_str());
  std::string out;
  for (char c : button.label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

void show_message(const MessageRequest& request, const PendingButton::Held& pending) {
  static constexpr GtkMessageType kTypes[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR};
  GtkWidget* dialog =
      gtk_message_dialog_new(window_of(request.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             kTypes[static_cast<int>(request.kind)], GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  for (std::size_t i = 0; i < request.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(request.buttons[i]).c_str(), static_cast<gint>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), PendingButton::hold(pending),
                        PendingButton::release, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

class GtkBackend : public Backend {
 public:
  std::vector<fs::path> choose(App& app, const FileRequest& request) override {
    auto pending = std::make_shared<PendingPaths>();
    auto chosen = pending->done.get_future();
    app.host().run_on_main([request, pending] { show_chooser(request, pending); });
    return chosen.get();
  }
  std::optional<std::size_t> ask(App& app, const MessageRequest& request) override {
    auto pending = std::make_shared<PendingButton>();
    auto clicked = pending->done.get_future();
    app.host().run_on_main([request, pending] { show_message(request, pending); });
    return clicked.get();
  }
};

}  // namespace

std::shared_ptr<Backend> gtk_backend() { return std::make_shared<GtkBackend>(); }

std::shared_ptr<Backend> default_backend() {
  if (const char* file = std::getenv("DK_DIALOG_ANSWERS"); file && *file) return std::make_shared<QueueBackend>(file);
  if (gdk_display_get_default()) return gtk_backend();
  return std::make_shared<QueueBackend>();
}

}  // namespace dk::framework::dialog
