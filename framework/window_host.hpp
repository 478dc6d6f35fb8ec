// The window layer as the App's `WindowHost`: page callbacks become script evaluations in the
// window's web view, pages' invokes go to `App::invoke`, a page that starts a new document loses
// its event listeners, and files dragged over a web view become its page's drag events (and, once
// dropped, reachable for the file commands and the asset protocol).
//
//     auto host = std::make_unique<AppWindowHost>(std::make_unique<GtkPlatform>(options));
//     AppWindowHost& windows = *host;
//     auto app = AppBuilder().plugin(...).host(std::move(host)).build();
//     windows.attach(*app);
//
// In headless runs a `page_sink` (the stdio host) also receives every callback, so the line
// protocol reports events for pages that exist only there.
#pragma once

#include <atomic>
#include <memory>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/window.hpp"
#include "framework/window_state.hpp"
#include "libs/assets/asset_table.hpp"

namespace dk::framework {

class AppWindowHost : public WindowHost, public WindowManager {
 public:
  explicit AppWindowHost(std::unique_ptr<Platform> platform, WindowHost* page_sink = nullptr);

  // Connects pages to the application; invokes before this are refused.
  void attach(App& app) { app_ = &app; }
  // Also hands every page callback to `sink` (set before the application is built).
  void set_page_sink(WindowHost* sink) { page_sink_ = sink; }

  void run_callback(const std::string& label, std::uint32_t id, const OJson& payload, CallbackKind kind) override;
  bool has_window(const std::string& label) const override;
  void run_on_main(std::function<void()> fn) override;

  void handle_ipc(IpcCall call, IpcReply reply) override;
  void page_reset(const std::string& label) override;
  // Emits the drag to the window's web view (webview::drag_message). Dropped files and folders are
  // the user's choice (App::allow_user_choice; a folder with everything below it).
  void page_drag(const std::string& label, const DragEvent& event) override;

 private:
  std::atomic<App*> app_{nullptr};
  WindowHost* page_sink_;
};

// An asset table as the built-in context's asset source.
class TableAssetSource : public AssetSource {
 public:
  explicit TableAssetSource(const assets::AssetTable& table) : table_(table) {}
  bool get(std::string_view key, std::vector<std::uint8_t>& out) const override;

 private:
  const assets::AssetTable& table_;
};

// The window layer of `app`; throws WindowError when the application runs without one.
WindowManager& window_manager(App& app);
// The application's window geometry table (".window-state.json" in the configuration directory),
// made on first use and kept in the managed state.
WindowStateStore& window_state_store(App& app);

}  // namespace dk::framework
