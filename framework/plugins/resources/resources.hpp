// The framework's resource table ("core:resources", invoked as "plugin:resources|close"): objects
// that a page holds by number between commands (an open file, a line reader, a web request, an
// update), each web view with its own numbers, so a page can reach only what it opened itself.
// Some resources belong to the whole application instead (a key-value store): every page reaches
// them by the same number, and they stay when a page goes. Numbers are never shared between the two.
// `close` drops the table's hold (a page's own resource first, else an application one); a command still using the resource keeps it alive until it
// finishes. Everything a page holds is dropped when that page reloads, navigates or closes, and
// everything at all when the program exits.
//
//     auto rid = resources::table(inv.app()).add(inv.webview(), std::make_shared<OpenFile>(fd));
//     auto file = resources::table(inv.app()).get<OpenFile>(inv.webview(), rid);  // null: bad id
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework {
class App;
}

namespace dk::framework::resources {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the table drops the resource, while a command may still hold it: for work
  // that must stop then rather than when the last holder lets go (a transfer still streaming).
  virtual void closed() {}
};

class ResourceTable {
 public:
  ResourceId add(const std::string& webview, std::shared_ptr<Resource> resource);
  // The resource of that web view and number if it is a T; null otherwise.
  template <class T>
  std::shared_ptr<T> get(const std::string& webview, ResourceId rid) const {
    return std::dynamic_pointer_cast<T>(find(webview, rid));
  }
  // Whether there was such a resource, of the web view or of the application.
  bool close(const std::string& webview, ResourceId rid);

  // Resources of the whole application.
  ResourceId add_shared(std::shared_ptr<Resource> resource);
  template <class T>
  std::shared_ptr<T> get_shared(ResourceId rid) const {
    return std::dynamic_pointer_cast<T>(find_shared(rid));
  }
  // Drops the table's hold without telling the resource (it is being replaced).
  void take_shared(ResourceId rid);

  // Drops every resource of one web view.
  void close_all(const std::string& webview);
  // Drops every resource, the application's too.
  void clear();
  // Resources held now (for tests).
  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(const std::string& webview, ResourceId rid) const;
  std::shared_ptr<Resource> find_shared(ResourceId rid) const;
  ResourceId next_rid();  // with the lock held

  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<std::pair<std::string, ResourceId>, std::shared_ptr<Resource>> items_;
  std::map<ResourceId, std::shared_ptr<Resource>> shared_;
};

// The application's table, made on first use; it empties itself as pages go and at exit.
ResourceTable& table(App& app);

// "bad resource id 7": the answer for a number that names nothing of the expected kind.
std::string bad_resource_id_text(ResourceId rid);

// The plugin "resources" with its command `close`.
framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::resources
