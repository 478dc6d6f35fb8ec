#include <gio/gio.h>

#include <set>

#include "framework/acl.hpp"
#include "framework/plugins/opener/opener.hpp"
#include "framework/plugins/process/process.hpp"
#include "framework/scope.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::framework::opener");

namespace dk::framework::opener {

namespace fs = std::filesystem;

namespace {

constexpr int kShowItemsTimeoutMs = 10'000;

std::string io_text(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

// Asks the desktop's file manager to show the items; false when none answers on the session bus.
bool show_items(const std::vector<std::string>& uris) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    DK_DEBUG("no session bus to reveal items: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kShowItemsTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    DK_INFO("no file manager shows the items, opening the folder: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::string Error::to_string() const {
  const std::string program = with_ ? " with " + *with_ : "";
  switch (kind_) {
    case Kind::ForbiddenUrl: return open_url_not_allowed_text(subject_) + program;
    case Kind::ForbiddenPath: return open_path_not_allowed_text(subject_) + program;
    case Kind::Io: return subject_;
  }
  return subject_;
}

Result<void> open_with_system(const std::string& target, const std::optional<std::string>& with) {
  const std::string program = with.value_or("xdg-open");
  auto started = process::spawn_detached(program, {program, target});
  if (!started) return std::unexpected(Error::io(started.error().to_string()));
  return {};
}

Result<void> reveal_items(const std::vector<fs::path>& items) {
  if (items.empty()) return std::unexpected(Error::io("no items to reveal"));
  std::vector<fs::path> found;
  std::vector<std::string> uris;
  for (const auto& item : items) {
    std::error_code ec;
    fs::path real = fs::canonical(item, ec);
    if (ec) return std::unexpected(Error::io(io_text(ec)));
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(real.c_str(), nullptr, &error);
    if (!uri) {
      std::string text = error ? error->message : "cannot name the item as a file address";
      g_clear_error(&error);
      return std::unexpected(Error::io(text));
    }
    uris.emplace_back(uri);
    g_free(uri);
    found.push_back(std::move(real));
  }
  if (show_items(uris)) return {};
  return open_with_system(found.front().parent_path().string());
}

namespace {

// The allow entries that may be used with the program `with`: every entry without a program, only
// those that name it ("app": "<name>") or allow any ("app": true) with one.
std::vector<Json> allow_entries(const std::optional<std::string>& with, const CommandScopes& scopes) {
  if (!with) return scopes.allow;
  std::vector<Json> out;
  for (const auto& entry : scopes.allow) {
    auto app = entry.find("app");
    if (app == entry.end()) continue;
    if ((app->is_boolean() && app->get<bool>()) || (app->is_string() && app->get<std::string>() == *with))
      out.push_back(entry);
  }
  return out;
}

}  // namespace

bool url_allowed_with(const std::string& url, const std::optional<std::string>& with, const CommandScopes& scopes) {
  return url_allowed(url, allow_entries(with, scopes), scopes.deny);
}

bool path_allowed_with(const fs::path& path, const std::optional<std::string>& with, const CommandScopes& scopes,
                       const BaseDirs& dirs) {
  return path_allowed(path, allow_entries(with, scopes), scopes.deny, dirs, LastLink::Follow, Hidden::Wildcard);
}

}  // namespace dk::framework::opener
