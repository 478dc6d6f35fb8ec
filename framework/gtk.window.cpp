#include "framework/gtk.window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "framework/asset_protocol.hpp"
#include "framework/gtk.menu.hpp"
#include "framework/gtk.object.hpp"
#include "framework/gtk.pages.hpp"
#include "framework/gtk.replies.hpp"
#include "framework/webview.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::window");

namespace dk::framework {
namespace {

std::atomic<bool> g_loop_stopped{false};

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  try {
    posted->fn();
  } catch (const std::exception& e) {
    DK_ERROR("main-thread task failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

std::int32_t to_i32(double v) { return static_cast<std::int32_t>(std::lround(v)); }

}  // namespace

bool gtk_post(std::function<void()> fn) {
  if (g_loop_stopped.load()) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
  return true;
}

class GtkWindowBackend : public WindowBackend {
 public:
  GtkWindowBackend(GtkPlatform& platform, const WindowConfig& config, WindowManager& manager, Window& window)
      : platform_(platform), manager_(manager), window_(window), config_(config) {
    platform_.attach(this);
    resizable_ = config.resizable;
    always_on_top_ = config.always_on_top;
    skip_taskbar_ = config.skip_taskbar;
    shadow_ = config.shadow;
    min_size_ = config.min_inner_size;

    widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(widget_);
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_role(w, config.label.c_str());
    if (config.inner_size)
      gtk_window_set_default_size(w, to_i32(config.inner_size->width), to_i32(config.inner_size->height));
    apply_min_size();
    gtk_window_set_resizable(w, config.resizable);
    gtk_window_set_decorated(w, config.decorations);
    gtk_window_set_keep_above(w, config.always_on_top);
    gtk_window_set_focus_on_map(w, config.focused);
    apply_skip_taskbar();
    if (config.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(widget_);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget_, visual);
      gtk_widget_set_app_paintable(widget_, TRUE);
    }

    content_.reset(webkit_user_content_manager_new());
    const std::string script = webview::init_script(
        config.label, platform_.options().os_info.empty() ? webview::default_os_info() : platform_.options().os_info,
        platform_.media_base());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), user_script);
    webkit_user_script_unref(user_script);
    for (const std::string& extra : platform_.options().page_scripts) {
      WebKitUserScript* more = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_.get(), more);
      webkit_user_script_unref(more);
    }
    const std::string handler(webview::kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), handler.c_str(), nullptr);
    g_signal_connect(content_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform_.web_context(),
                                         "user-content-manager", content_.get(), "is-controlled-by-automation",
                                         platform_.options().automation ? TRUE : FALSE, nullptr));
    if (config.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    const bool devtools = g_getenv("DK_WEBVIEW_DEVTOOLS") != nullptr;
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    // A driver ends its session by closing the view; without an answer it kills the program instead.
    if (platform_.options().automation) g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    // The web view sits in a box, so that a menu bar can go above it.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget_), box);
    box_ = box;
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_show(box);

    g_signal_connect(widget_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(widget_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(widget_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(widget_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(widget_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(widget_, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(widget_, "notify::scale-factor", G_CALLBACK(on_scale), this);

    webkit_web_view_load_uri(view_, webview::page_url(config.url).c_str());
    if (config.visible) show(config.focused);
  }

  ~GtkWindowBackend() override {
    *alive_ = false;
    platform_.detach(this);
    if (content_) {
      g_signal_handlers_disconnect_by_data(content_.get(), this);
      content_.reset();
    }
    drop(popup_);
    if (widget_) {
      GtkWidget* widget = widget_;
      widget_ = nullptr;
      g_signal_handlers_disconnect_by_data(widget, this);
      disconnect_view();
      gtk_widget_destroy(widget);
    }
  }

  void show(bool focus) override {
    if (!widget_) return;
    GtkWindow* w = GTK_WINDOW(widget_);
    if (focus) {
      gtk_window_present(w);
    } else {
      gtk_window_set_focus_on_map(w, FALSE);
      gtk_widget_show(widget_);
      if (iconified_) gtk_window_deiconify(w);
      gtk_window_set_focus_on_map(w, config_.focused);
    }
  }
  void hide() override {
    if (widget_) gtk_widget_hide(widget_);
  }
  void destroy() override {
    if (widget_) gtk_widget_destroy(widget_);
  }
  void set_focus() override {
    if (widget_) gtk_window_present(GTK_WINDOW(widget_));
  }
  void minimize() override {
    if (widget_) gtk_window_iconify(GTK_WINDOW(widget_));
  }
  void maximize() override {
    if (widget_) gtk_window_maximize(GTK_WINDOW(widget_));
  }
  void unmaximize() override {
    if (widget_) gtk_window_unmaximize(GTK_WINDOW(widget_));
  }
  void set_always_on_top(bool on) override {
    always_on_top_ = on;
    if (widget_) gtk_window_set_keep_above(GTK_WINDOW(widget_), on);
  }
  void set_resizable(bool on) override {
    resizable_ = on;
    if (!widget_) return;
    if (!on) {
      // GTK sizes a fixed-size window to its size request: pin that to the current size.
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(widget_), &width, &height);
      gtk_widget_set_size_request(widget_, width, height);
    } else {
      gtk_widget_set_size_request(widget_, -1, -1);
    }
    gtk_window_set_resizable(GTK_WINDOW(widget_), on);
  }
  void set_decorations(bool on) override {
    if (widget_) gtk_window_set_decorated(GTK_WINDOW(widget_), on);
  }
  void set_shadow(bool on) override { shadow_ = on; }  // X11 windows get no shadow from GTK
  void set_skip_taskbar(bool on) override {
    skip_taskbar_ = on;
    apply_skip_taskbar();
  }
  void set_size(LogicalSize size) override {
    if (!widget_) return;
    const int width = std::max(1, to_i32(size.width));
    const int height = std::max(1, to_i32(size.height));
    if (!resizable_) gtk_widget_set_size_request(widget_, width, height);
    asked_size_ = {width, height};
    apply_min_size();
    gtk_window_resize(GTK_WINDOW(widget_), width, height);
  }
  void set_min_size(std::optional<LogicalSize> size) override {
    min_size_ = size;
    asked_size_.reset();  // the new minimum holds in full: a smaller window grows to it
    apply_min_size();
  }
  void set_position(LogicalPosition position) override {
    if (widget_) gtk_window_move(GTK_WINDOW(widget_), to_i32(position.x), to_i32(position.y));
  }
  void set_physical_size(PhysicalSize size) override {
    const double scale = scale_factor();
    set_size({size.width / scale, size.height / scale});
  }
  void set_physical_position(PhysicalPosition position) override {
    const double scale = scale_factor();
    set_position({position.x / scale, position.y / scale});
  }
  void start_dragging() override {
    // Only while the press that asked for it is held: the window manager then moves the window until
    // that button is released. Started later, the window would stick to the pointer.
    if (!widget_ || !gtk_widget_get_realized(widget_) || !pressed_button_) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget_)));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(widget_), static_cast<int>(pressed_button_), x, y, pressed_time_);
  }
  void set_fullscreen(bool on) override {
    if (!widget_) return;
    // Between the map request and its notice GDK only records the state, and a window manager that
    // has already taken the window never hears of it: asked again once the window is mapped.
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (window && !gdk_window_is_visible(window)) fullscreen_at_map_ = on;
    apply_fullscreen(on);
  }
  void apply_fullscreen(bool on) {
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(widget_));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(widget_));
    }
  }
  void toggle_devtools() override {
    if (!view_ || !webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (!inspector_watched_) {
      inspector_watched_ = true;
      g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                         static_cast<GtkWindowBackend*>(data)->inspector_open_ = false;
                       }),
                       this);
    }
    if (inspector_open_) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
      inspector_open_ = true;
    }
  }
  void load_url(const std::string& url) override {
    if (view_) webkit_web_view_load_uri(view_, webview::page_url(url).c_str());
  }
  void eval(const std::string& script) override {
    if (!view_) return;
    if (!ready_) {
      pending_scripts_.push_back(script);
      return;
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void set_menu(std::shared_ptr<const Menu> menu, MenuChoice choose) override {
    drop(menu_bar_);
    if (!widget_ || !menu) return;
    keep(menu_bar_, build_gtk_menu(*menu, std::make_shared<MenuChoice>(std::move(choose)), true));
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  }

  // Pages ask for context menus through a message, not from a GTK event: the menu gets an event of
  // its own, a button press where it is to appear, as GTK wants one to place and grab with.
  void popup_menu(std::shared_ptr<const Menu> menu, std::optional<LogicalPosition> at, MenuChoice choose) override {
    drop(popup_);
    GdkWindow* window = widget_ ? gtk_widget_get_window(widget_) : nullptr;
    if (!window || !menu) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget_)));
    double x = 0, y = 0;
    if (at) {
      x = at->x;
      y = at->y;
    } else if (pointer) {
      gdk_window_get_device_position_double(window, pointer, &x, &y, nullptr);
    }
    keep(popup_, build_gtk_menu(*menu, std::make_shared<MenuChoice>(std::move(choose))));
    gtk_menu_attach_to_widget(GTK_MENU(popup_), widget_, nullptr);
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = gtk_get_current_event_time();
    event->button.x = x;
    event->button.y = y;
    event->button.button = GDK_BUTTON_SECONDARY;
    if (pointer) gdk_event_set_device(event, pointer);
    const GdkRectangle rect{to_i32(x), to_i32(y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup_), window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
    gdk_event_free(event);
  }

  bool is_visible() override { return widget_ && gtk_widget_get_visible(widget_); }
  bool is_maximized() override { return widget_ && gtk_window_is_maximized(GTK_WINDOW(widget_)); }
  bool is_minimized() override { return iconified_; }
  bool is_fullscreen() override { return fullscreen_; }
  bool is_focused() override { return widget_ && gtk_window_is_active(GTK_WINDOW(widget_)); }
  bool is_decorated() override { return widget_ && gtk_window_get_decorated(GTK_WINDOW(widget_)); }
  bool is_always_on_top() override { return always_on_top_; }
  bool is_resizable() override { return resizable_; }
  bool is_closable() override { return widget_ && gtk_window_get_deletable(GTK_WINDOW(widget_)); }
  bool is_enabled() override { return widget_ && gtk_widget_is_sensitive(widget_); }
  // Dark when the desktop asks applications for their dark variant or its theme is a dark one.
  Theme theme() override {
    GtkSettings* settings = widget_ ? gtk_widget_get_settings(widget_) : gtk_settings_get_default();
    if (!settings) return Theme::Light;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    std::transform(theme.begin(), theme.end(), theme.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool dark_name = theme.ends_with("-dark") || theme.ends_with("-darker") || theme.ends_with("_dark") ||
                           theme.ends_with(":dark");
    return prefer_dark || dark_name ? Theme::Dark : Theme::Light;
  }
  std::optional<Monitor> current_monitor() override {
    if (!widget_) return std::nullopt;
    gtk_widget_realize(widget_);
    GdkWindow* gdk_window = gtk_widget_get_window(widget_);
    GdkDisplay* display = gtk_widget_get_display(widget_);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) return std::nullopt;
    return to_monitor(monitor, 0);
  }
  double scale_factor() override { return widget_ ? gtk_widget_get_scale_factor(widget_) : 1.0; }
  PhysicalSize inner_size() override {
    if (!widget_) return {};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget_), &width, &height);
    const double scale = scale_factor();
    return {static_cast<std::uint32_t>(std::lround(width * scale)),
            static_cast<std::uint32_t>(std::lround(height * scale))};
  }
  PhysicalSize outer_size() override {
    if (!widget_) return {};
    GdkWindow* gdk_window = gtk_widget_get_window(widget_);
    if (!gdk_window || !gtk_widget_get_mapped(widget_)) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    const double scale = scale_factor();
    return {static_cast<std::uint32_t>(std::lround(frame.width * scale)),
            static_cast<std::uint32_t>(std::lround(frame.height * scale))};
  }
  PhysicalPosition outer_position() override {
    if (!widget_) return {};
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget_), &x, &y);
    const double scale = scale_factor();
    return {to_i32(x * scale), to_i32(y * scale)};
  }
  PhysicalPosition inner_position() override {
    GdkWindow* gdk_window = widget_ ? gtk_widget_get_window(widget_) : nullptr;
    if (!gdk_window || !gtk_widget_get_mapped(widget_)) return outer_position();
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    const double scale = scale_factor();
    return {to_i32(x * scale), to_i32(y * scale)};
  }
  WebKitWebView* view() const { return view_; }
  const std::string& label() const { return config_.label; }
  // An invoke whose bytes body came as a request of our scheme from this window's page.
  void invoke_with_body(WebKitURISchemeRequest* request);

  std::string url() override {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }

  void apply_skip_taskbar() {
    if (!widget_) return;
    const bool skip = skip_taskbar_ || platform_.skip_taskbar_for_all();
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(widget_), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(widget_), skip);
  }

  static Monitor to_monitor(GdkMonitor* monitor, int index) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    Monitor out;
    out.name = model ? model : "monitor-" + std::to_string(index);
    out.position = {geometry.x * scale, geometry.y * scale};
    out.size = {static_cast<std::uint32_t>(geometry.width * scale),
                static_cast<std::uint32_t>(geometry.height * scale)};
    out.scale_factor = scale;
    return out;
  }

 private:
  // Menus the window holds, by pointers that GTK clears should the menu go first (a menu bar goes
  // with the window; a context menu with the widget it is attached to).
  static void keep(GtkWidget*& slot, GtkWidget* menu) {
    slot = menu;
    g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&slot));
  }
  static void drop(GtkWidget*& slot) {
    if (!slot) return;
    GtkWidget* menu = std::exchange(slot, nullptr);
    g_object_remove_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&slot));
    gtk_widget_destroy(menu);
  }

  void disconnect_view() {
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    if (inspector_watched_) g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
  }

  void apply_min_size() {
    if (!widget_) return;
    GdkGeometry hints{};
    if (min_size_) {
      // The minimum is to bound the user's resizing only, but GTK and the window manager hold every
      // resize to the hint, the program's own too: a size the program asked for below the minimum
      // lowers the hint to it, so that it takes effect.
      hints.min_width = std::max(1, to_i32(min_size_->width));
      hints.min_height = std::max(1, to_i32(min_size_->height));
      if (asked_size_) {
        hints.min_width = std::min(hints.min_width, asked_size_->width);
        hints.min_height = std::min(hints.min_height, asked_size_->height);
      }
      gtk_window_set_geometry_hints(GTK_WINDOW(widget_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    } else {
      gtk_window_set_geometry_hints(GTK_WINDOW(widget_), nullptr, &hints, GdkWindowHints(0));
    }
  }

  static void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data);
  void dispatch(std::optional<WindowManager::IpcCall> call, std::shared_ptr<PendingReply> pending);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
  static void on_scale(GObject*, GParamSpec*, gpointer data);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                           guint info, guint time, gpointer data);
  static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint time, gpointer data);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
  void drag(DragEvent::Kind kind, double x, double y);

  // Files dragged over the web view. The web view itself asks for the dragged data (it fills the
  // page's own drag events with it); its text/uri-list answer tells that files have arrived.
  struct FileDrag {
    GdkDragContext* context = nullptr;  // compared only, never dereferenced
    bool entered = false;
    bool done = false;  // dropped or left; a later motion starts a new drag
    bool leave_pending = false;
    std::vector<std::string> paths;
    unsigned generation = 0;
  };
  void new_drag(GdkDragContext* context) {
    const unsigned generation = drag_.generation + 1;
    drag_ = FileDrag{};
    drag_.context = context;
    drag_.generation = generation;
  }

  GtkPlatform& platform_;
  WindowManager& manager_;
  Window& window_;
  const WindowConfig config_;
  GtkWidget* widget_ = nullptr;
  GtkWidget* box_ = nullptr;       // holds the menu bar, if any, and the web view
  GtkWidget* menu_bar_ = nullptr;  // weak: null once destroyed
  GtkWidget* popup_ = nullptr;     // the context menu shown last; weak
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  bool ready_ = false;
  std::vector<std::string> pending_scripts_;
  bool resizable_ = true, always_on_top_ = false, skip_taskbar_ = false, shadow_ = true;
  bool iconified_ = false, fullscreen_ = false, maximized_ = false;
  std::optional<bool> fullscreen_at_map_;
  bool inspector_watched_ = false, inspector_open_ = false;
  std::optional<LogicalSize> min_size_;
  struct AskedSize {
    int width, height;
  };
  std::optional<AskedSize> asked_size_;  // the last size the program set, in logical pixels
  int last_width_ = -1, last_height_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
  guint pressed_button_ = 0;
  guint32 pressed_time_ = 0;
  FileDrag drag_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work posted to the loop
};

gboolean GtkWindowBackend::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->pressed_button_ = event->button;
    self->pressed_time_ = event->time;
  } else if (event->type == GDK_BUTTON_RELEASE && event->button == self->pressed_button_) {
    self->pressed_button_ = 0;
  }
  return FALSE;
}

void GtkWindowBackend::drag(DragEvent::Kind kind, double x, double y) {
  const double scale = scale_factor();
  DragEvent event{kind, {}, x * scale, y * scale};
  if (kind == DragEvent::Kind::Enter || kind == DragEvent::Kind::Drop) event.paths = drag_.paths;
  if (kind == DragEvent::Kind::Leave) event.x = event.y = 0;
  manager_.page_drag(config_.label, event);
}

gboolean GtkWindowBackend::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (context != self->drag_.context || self->drag_.done) self->new_drag(context);
  self->drag_.leave_pending = false;
  if (self->drag_.entered) self->drag(DragEvent::Kind::Over, x, y);
  return FALSE;
}

void GtkWindowBackend::on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                                    guint, guint, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) return;
  // Data asked for again (by the drop) or after the drag ended tells nothing new.
  if (context != self->drag_.context || self->drag_.entered || self->drag_.done) return;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  if (!bytes || length <= 0) return;
  auto paths = webview::paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
  if (paths.empty()) return;  // links or remote files: nothing the page could open
  self->drag_.paths = std::move(paths);
  self->drag_.entered = true;
  self->drag(DragEvent::Kind::Enter, x, y);
}

void GtkWindowBackend::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (context != self->drag_.context || !self->drag_.entered) return;
  // GTK says "leave" just before "drop" too: only a leave that no drop follows is one.
  self->drag_.leave_pending = true;
  gtk_post([self, alive = self->alive_, generation = self->drag_.generation] {
    if (!*alive || self->drag_.generation != generation || !self->drag_.leave_pending) return;
    self->drag(DragEvent::Kind::Leave, 0, 0);
    self->drag_.done = true;
  });
}

gboolean GtkWindowBackend::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (context == self->drag_.context && self->drag_.entered) {
    self->drag(DragEvent::Kind::Drop, x, y);
    self->drag_.done = true;
  }
  return FALSE;  // the web view goes on with its own drop (the page's drop event)
}

void GtkWindowBackend::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  auto pending = PendingReply::to_message(reply, jsc_value_get_context(value));
  std::optional<WindowManager::IpcCall> call;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    call = webview::parse_message(text);
    g_free(text);
  }
  self->dispatch(std::move(call), std::move(pending));
}

void GtkWindowBackend::invoke_with_body(WebKitURISchemeRequest* request) {
  auto pending = PendingReply::to_request(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string name(webview::kInvokeHeaders);
  auto body = request_body(request);
  if (!body) {
    dispatch(std::nullopt, std::move(pending));
    return;
  }
  const char* named = headers ? soup_message_headers_get_one(headers, name.c_str()) : nullptr;
  dispatch(webview::parse_body_invoke(path ? path : "", named, std::move(*body)), std::move(pending));
}

void GtkWindowBackend::dispatch(std::optional<WindowManager::IpcCall> call, std::shared_ptr<PendingReply> pending) {
  if (!call) {
    pending->answer({false, "\"malformed message\"", std::nullopt});
    return;
  }
  call->window = config_.label;
  call->origin = url();
  try {
    manager_.handle_ipc(std::move(*call), [pending](WindowManager::IpcAnswer answer) { pending->answer(answer); });
  } catch (const std::exception& e) {
    DK_ERROR("invoke from {} failed: {}", config_.label, e.what());
    pending->answer({false, nlohmann::json(std::string(e.what())).dump(), std::nullopt});
  }
}

gboolean GtkWindowBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && (uri == "about:blank" || uri == "about:srcdoc")) return FALSE;  // inherits our origin
  switch (new_window ? webview::classify_new_window(uri) : webview::classify_navigation(uri)) {
    case webview::Navigation::Allow:
      if (!new_window) return FALSE;
      break;  // our pages open in our own windows only
    case webview::Navigation::External:
      if (new_window || webkit_navigation_action_is_user_gesture(action)) {
        DK_INFO("opening {} in the user's browser", debug::repr(uri));
        self->platform_.open_external(uri);
      }
      break;
    case webview::Navigation::Refuse:
      DK_WARN("navigation of {} to {} refused", self->config_.label, debug::repr(uri));
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWindowBackend::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->ready_ = false;
    self->pending_scripts_.clear();  // callbacks of the page that is going away
    self->manager_.page_reset(self->config_.label);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    self->ready_ = true;
    auto scripts = std::move(self->pending_scripts_);
    self->pending_scripts_.clear();
    for (const auto& script : scripts) self->eval(script);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(self->view_);
    DK_DEBUG("page of {} loaded: {}", self->config_.label, uri ? uri : "");
  }
}

void GtkWindowBackend::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                 gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  DK_ERROR("the web process of {} ended (reason {}); reloading", self->config_.label, static_cast<int>(reason));
  webkit_web_view_reload(view);
}

void GtkWindowBackend::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  DK_INFO("the automation session closed {}; quitting", self->config_.label);
  self->platform_.quit();
}

gboolean GtkWindowBackend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  return self->manager_.dispatch(self->window_, WindowEvent::of(WindowEventType::CloseRequested)) == EventPolicy::Prevent;
}

void GtkWindowBackend::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  g_signal_handlers_disconnect_by_data(widget, self);
  self->disconnect_view();
  self->widget_ = nullptr;
  self->view_ = nullptr;
  self->manager_.window_destroyed(self->window_);
}

gboolean GtkWindowBackend::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  const double scale = self->scale_factor();
  if (event->width != self->last_width_ || event->height != self->last_height_) {
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    self->manager_.dispatch(self->window_, WindowEvent::resized(self->inner_size()));
  }
  if (event->x != self->last_x_ || event->y != self->last_y_) {
    self->last_x_ = event->x;
    self->last_y_ = event->y;
    self->manager_.dispatch(self->window_,
                            WindowEvent::moved({to_i32(event->x * scale), to_i32(event->y * scale)}));
  }
  return FALSE;
}

gboolean GtkWindowBackend::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  const GdkWindowState state = event->new_window_state;
  self->iconified_ = state & GDK_WINDOW_STATE_ICONIFIED;
  const bool maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  const bool fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  const bool changed = maximized != self->maximized_ || fullscreen != self->fullscreen_;
  self->maximized_ = maximized;
  self->fullscreen_ = fullscreen;
  // The size change of a maximise may be reported before the state: report once more with both known.
  if (changed) self->manager_.dispatch(self->window_, WindowEvent::resized(self->inner_size()));
  return FALSE;
}

gboolean GtkWindowBackend::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (auto on = std::exchange(self->fullscreen_at_map_, std::nullopt)) self->apply_fullscreen(*on);
  return FALSE;
}

gboolean GtkWindowBackend::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  WindowEvent e = WindowEvent::of(WindowEventType::Focused);
  e.focused = event->in != 0;
  self->manager_.dispatch(self->window_, e);
  return FALSE;
}

void GtkWindowBackend::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  WindowEvent e = WindowEvent::of(WindowEventType::ScaleFactorChanged);
  e.scale_factor = self->scale_factor();
  self->manager_.dispatch(self->window_, e);
}

GtkPlatform::GtkPlatform(Options options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  g_loop_stopped = false;
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (!options_.data_dir.empty()) {
    data.reset(webkit_website_data_manager_new(
        "base-data-directory", options_.data_dir.c_str(), "base-cache-directory",
        (options_.cache_dir.empty() ? options_.data_dir : options_.cache_dir).c_str(), nullptr));
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  const std::string scheme(webview::kScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  const std::string files(asset_protocol::kScheme);
  webkit_web_context_register_uri_scheme(context_.get(), files.c_str(), serve_asset_file, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, files.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, files.c_str());
  if (options_.automation) {
    // Must be allowed before the main loop runs, or the driver's new session waits forever.
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

void GtkPlatform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  DK_INFO("automation session started");
  // The session drives the program's own main view, on the page it already loaded.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer platform) {
                     return static_cast<GtkPlatform*>(platform)->view_of("main");
                   }),
                   data);
}

WebKitWebView* GtkPlatform::view_of(const std::string& label) const {
  for (GtkWindowBackend* backend : backends_)
    if (backend->label() == label) return backend->view();
  return nullptr;
}

GtkPlatform::~GtkPlatform() = default;

std::string GtkPlatform::media_base() {
  if (!media_tried_ && options_.asset_file_allowed) {
    media_tried_ = true;
    try {
      media_ = std::make_unique<MediaServer>(options_.asset_file_allowed);
    } catch (const std::exception& e) {
      DK_ERROR("media server: cannot start, local media will not play: {}", e.what());
    }
  }
  return media_ ? media_->base_url() : std::string();
}

bool GtkPlatform::invoke_with_body(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  for (GtkWindowBackend* backend : backends_) {
    if (backend->view() != view) continue;
    backend->invoke_with_body(request);
    return true;
  }
  return false;
}

bool GtkPlatform::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool GtkPlatform::post(std::function<void()> fn) { return gtk_post(std::move(fn)); }

std::unique_ptr<WindowBackend> GtkPlatform::create(const WindowConfig& config, WindowManager& manager,
                                                   Window& window) {
  return std::make_unique<GtkWindowBackend>(*this, config, manager, window);
}

std::vector<Monitor> GtkPlatform::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    out.push_back(GtkWindowBackend::to_monitor(gdk_display_get_monitor(display, i), i));
  return out;
}

PhysicalPosition GtkPlatform::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  int x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return {x * scale, y * scale};
}

void GtkPlatform::set_activation_policy(ActivationPolicy policy) {
  policy_ = policy;
  for (auto* backend : backends_) backend->apply_skip_taskbar();
}

void GtkPlatform::write_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
}

void GtkPlatform::read_clipboard_text(std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        (*done)(text ? std::optional<std::string>(text) : std::nullopt);
      },
      new Done(std::move(done)));
}

void GtkPlatform::run() { gtk_main(); }

void GtkPlatform::quit() {
  g_loop_stopped = true;
  gtk_main_quit();
}

void GtkPlatform::open_external(const std::string& url) {
  if (options_.open_external) {
    options_.open_external(url);
    return;
  }
  // An argument vector, never a shell: the address cannot become a command.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    DK_WARN("cannot open {}: {}", debug::repr(url), error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

}  // namespace dk::framework
