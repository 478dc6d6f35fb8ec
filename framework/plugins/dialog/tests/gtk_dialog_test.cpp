// The GTK backend on a real display: the dialogs appear over the GTK main loop, show what they were
// asked for and answer what was chosen in them. Run through with_xvfb.sh.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/dialog/dialog.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::framework::dialog {
namespace {

namespace fs = std::filesystem;

// Page callbacks nowhere; main-thread work posted to the GTK loop.
class GtkLoopHost : public WindowHost {
 public:
  void run_callback(const std::string&, std::uint32_t, const OJson&, CallbackKind) override {}
  bool has_window(const std::string&) const override { return true; }
  void run_on_main(std::function<void()> fn) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

// The first toplevel of that type once it is shown (bounded wait, running the loop meanwhile).
template <class Check>
GtkWidget* wait_for_window(Check is_it) {
  for (int i = 0; i < 500; ++i) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l && !found; l = l->next)
      if (is_it(GTK_WIDGET(l->data)) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    g_list_free(all);
    if (found) return found;
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  return nullptr;
}

// Runs `ask` on a pool-like thread while this (main) thread runs GTK, and `act` on the dialog.
template <class T>
T with_dialog(const std::function<T()>& ask, const std::function<bool(GtkWidget*)>& is_it,
              const std::function<void(GtkWidget*)>& act) {
  T result{};
  bool done = false;
  std::thread asker([&] {
    result = ask();
    g_idle_add([](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &done);
  });
  GtkWidget* dialog = wait_for_window(is_it);
  EXPECT_NE(dialog, nullptr) << "no dialog appeared";
  // A file chooser reads its folder and applies the proposed selection after it is shown.
  for (int i = 0; i < 30; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  if (dialog) act(dialog);
  for (int i = 0; i < 500 && !done; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  asker.join();
  return result;
}

class GtkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) GTEST_SKIP() << "no display";
    app_ = AppBuilder().host(std::make_unique<GtkLoopHost>()).build();
  }
  std::shared_ptr<Backend> backend_ = gtk_backend();
  std::shared_ptr<App> app_;
};

TEST_F(GtkDialogs, SaveProposesTheDefaultNameInItsFolderAndAnswersTheChosenPath) {
  dk::testing::TempDir dir;
  FileRequest request;
  request.kind = FileRequest::Kind::Save;
  request.default_path = dir.path() / "talk.txt";
  request.filters = {{"Text", {"txt"}}};
  const auto chosen = with_dialog<std::vector<fs::path>>(
      [&] { return backend_->choose(*app_, request); }, [](GtkWidget* w) { return GTK_IS_FILE_CHOOSER(w); },
      [](GtkWidget* w) {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Save File");
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
      });
  EXPECT_EQ(chosen, std::vector<fs::path>{dir.path() / "talk.txt"});
}

TEST_F(GtkDialogs, OpenSelectsTheDefaultFileAndCancellingAnswersNothing) {
  dk::testing::TempDir dir;
  std::ofstream(dir.path() / "TAKE.WAV") << "x";
  FileRequest request;
  request.default_path = dir.path() / "TAKE.WAV";
  request.filters = {{"Audio", {"wav"}}};
  request.title = "Pick audio";
  const auto chosen = with_dialog<std::vector<fs::path>>(
      [&] { return backend_->choose(*app_, request); }, [](GtkWidget* w) { return GTK_IS_FILE_CHOOSER(w); },
      [&](GtkWidget* w) {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Pick audio");
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(w));
        ASSERT_NE(filter, nullptr);
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = "TAKE.WAV";
        EXPECT_TRUE(gtk_file_filter_filter(filter, &info)) << "the extension filter must ignore case";
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
      });
  EXPECT_EQ(chosen, std::vector<fs::path>{dir.path() / "TAKE.WAV"});
  const auto cancelled = with_dialog<std::vector<fs::path>>(
      [&] { return backend_->choose(*app_, request); }, [](GtkWidget* w) { return GTK_IS_FILE_CHOOSER(w); },
      [](GtkWidget* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); });
  EXPECT_TRUE(cancelled.empty());
}

TEST_F(GtkDialogs, AMessageShowsItsTextAndAnswersTheButtonOrNothingWhenClosed) {
  MessageRequest request;
  request.kind = MessageRequest::Kind::Warning;
  request.title = "Delete";
  request.message = "Delete this recording?";
  request.buttons = {{"_Yes", "Yes"}, {"Keep_it", "Keep_it"}};
  auto is_message = [](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); };
  const auto clicked = with_dialog<std::optional<std::size_t>>(
      [&] { return backend_->ask(*app_, request); }, is_message, [](GtkWidget* w) {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Delete");
        gchar* text = nullptr;
        g_object_get(w, "text", &text, nullptr);
        EXPECT_STREQ(text, "Delete this recording?");
        g_free(text);
        GtkWidget* keep = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), 1);
        ASSERT_NE(keep, nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(keep)), "Keep__it");
        gtk_button_clicked(GTK_BUTTON(keep));
      });
  EXPECT_EQ(clicked, std::optional<std::size_t>(1));
  const auto closed = with_dialog<std::optional<std::size_t>>(
      [&] { return backend_->ask(*app_, request); }, is_message,
      [](GtkWidget* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT); });
  EXPECT_EQ(closed, std::nullopt);
}

}  // namespace
}  // namespace dk::framework::dialog
