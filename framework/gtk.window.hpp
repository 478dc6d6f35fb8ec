// The GTK 3 + WebKitGTK 4.1 window backend: each window a GtkWindow holding one web view that
// loads pages of the program's own scheme from an asset table, with the page API's host side
// (webview.hpp) over a reply-capable script message handler.
//
// Construct the platform on the main thread after gtk_init; `run` enters the GTK main loop there.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/gtk.object.hpp"
#include "framework/media_server.hpp"
#include "framework/window.hpp"
#include "libs/assets/asset_table.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitAutomationSession WebKitAutomationSession;

namespace dk::framework {

class GtkWindowBackend;

class GtkPlatform : public Platform {
 public:
  struct Options {
    const assets::AssetTable* assets = nullptr;  // the pages of the program's own scheme
    // Where the web views keep local storage and caches; empty: nothing is kept.
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    nlohmann::ordered_json os_info;  // the os plugin's values; empty: the default
    // Opens a web or mail address in the user's programs; default: xdg-open (argument vector).
    std::function<void(const std::string& url)> open_external;
    // Whether the asset protocol may serve a local file (the built-in asset-protocol scope); none:
    // no file is served.
    std::function<bool(const std::filesystem::path&)> asset_file_allowed;
    // Further scripts injected at document start into every page, after the page API's own.
    std::vector<std::string> page_scripts;
    // Lets WebKit's WebDriver drive the program's own main view (tests only): sessions are allowed,
    // views are created as controlled by automation, and closing the view ends the program.
    bool automation = false;
  };

  explicit GtkPlatform(Options options);
  ~GtkPlatform() override;

  bool on_main_thread() const override;
  bool post(std::function<void()> fn) override;
  std::unique_ptr<WindowBackend> create(const WindowConfig& config, WindowManager& manager,
                                        Window& window) override;
  std::vector<Monitor> monitors() override;
  PhysicalPosition cursor_position() override;
  void set_activation_policy(ActivationPolicy policy) override;
  void write_clipboard_text(const std::string& text) override;
  void read_clipboard_text(std::function<void(std::optional<std::string>)> done) override;

  // The GTK main loop (main thread); returns after `quit`.
  void run();
  void quit();

  // For backends.
  const Options& options() const { return options_; }
  WebKitWebContext* web_context() const { return context_.get(); }
  bool skip_taskbar_for_all() const { return policy_ == ActivationPolicy::Accessory; }
  void attach(GtkWindowBackend* backend) { backends_.insert(backend); }
  void detach(GtkWindowBackend* backend) { backends_.erase(backend); }
  void open_external(const std::string& url);
  // Hands an invoke with a bytes body, a request of our scheme, to the window whose page sent it;
  // false when no window of this platform shows that page.
  bool invoke_with_body(WebKitURISchemeRequest* request);
  // The web view of the window with this label, or null.
  WebKitWebView* view_of(const std::string& label) const;
  // The media server's base address for the pages' init script, the server started with the
  // first web view; empty when no file may be served or it cannot start (main thread).
  std::string media_base();

 private:
  Options options_;
  std::thread::id main_thread_;
  GObjectPtr<WebKitWebContext> context_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  std::set<GtkWindowBackend*> backends_;
  std::unique_ptr<MediaServer> media_;
  bool media_tried_ = false;

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, void* data);
};

// Queues `fn` on the GTK main loop (FIFO with other posted work); false when it cannot be queued.
bool gtk_post(std::function<void()> fn);

}  // namespace dk::framework
