#include "framework/plugins/resources/resources.hpp"

#include <fmt/format.h>

#include <vector>

#include "framework/app.hpp"
#include "framework/command_table.hpp"

namespace dk::framework::resources {

// One counter for every web view and the application, so a number names one resource at most.
ResourceId ResourceTable::next_rid() {
  const auto taken = [this](ResourceId rid) {
    if (rid == 0 || shared_.count(rid)) return true;
    for (const auto& [key, resource] : items_)
      if (key.second == rid) return true;
    return false;
  };
  while (taken(next_)) ++next_;
  return next_++;
}

ResourceId ResourceTable::add(const std::string& webview, std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const ResourceId rid = next_rid();
  items_.emplace(std::pair(webview, rid), std::move(resource));
  return rid;
}

ResourceId ResourceTable::add_shared(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const ResourceId rid = next_rid();
  shared_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(const std::string& webview, ResourceId rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({webview, rid});
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::find_shared(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  auto it = shared_.find(rid);
  return it == shared_.end() ? nullptr : it->second;
}

void ResourceTable::take_shared(ResourceId rid) {
  std::shared_ptr<Resource> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (auto it = shared_.find(rid); it != shared_.end()) {
    dropped = std::move(it->second);
    shared_.erase(it);
  }
}

// Resources are told and released outside the lock: closing a file or a transfer may take a while.
bool ResourceTable::close(const std::string& webview, ResourceId rid) {
  std::shared_ptr<Resource> dropped;
  {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find({webview, rid}); it != items_.end()) {
      dropped = std::move(it->second);
      items_.erase(it);
    } else if (auto shared = shared_.find(rid); shared != shared_.end()) {
      dropped = std::move(shared->second);
      shared_.erase(shared);
    } else {
      return false;
    }
  }
  dropped->closed();
  return true;
}

void ResourceTable::close_all(const std::string& webview) {
  std::vector<std::shared_ptr<Resource>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = items_.lower_bound({webview, 0}); it != items_.end() && it->first.first == webview;) {
      dropped.push_back(std::move(it->second));
      it = items_.erase(it);
    }
  }
  for (const auto& resource : dropped) resource->closed();
}

void ResourceTable::clear() {
  std::map<std::pair<std::string, ResourceId>, std::shared_ptr<Resource>> dropped;
  std::map<ResourceId, std::shared_ptr<Resource>> dropped_shared;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(items_);
    dropped_shared.swap(shared_);
  }
  for (const auto& [key, resource] : dropped) resource->closed();
  for (const auto& [rid, resource] : dropped_shared) resource->closed();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size() + shared_.size();
}

ResourceTable& table(App& app) {
  if (auto* existing = app.try_state<ResourceTable>()) return *existing;
  auto made = std::make_shared<ResourceTable>();
  ResourceTable& kept = app.manage<ResourceTable>(made);
  if (&kept == made.get()) {  // only the call that made it hooks it up, should two race
    app.on_page_reset([&kept](const std::string& webview) { kept.close_all(webview); });
    app.on_exit([&kept] { kept.clear(); });
  }
  return kept;
}

std::string bad_resource_id_text(ResourceId rid) { return fmt::format("bad resource id {}", rid); }

namespace {

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "close",
       .params = {{"rid", "number"}},
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply {
         const auto rid = inv.args().get<ResourceId>("rid");
         if (!resources::table(inv.app()).close(inv.webview(), rid)) return Reply::error(bad_resource_id_text(rid));
         return nullptr;
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("resources").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("resources", commands()).build(); }

}  // namespace dk::framework::resources
