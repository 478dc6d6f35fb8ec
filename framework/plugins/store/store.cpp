#include "framework/plugins/store/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "framework/plugins/fs/files.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::store");

namespace dk::framework::store {

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using resources::ResourceId;

constexpr milliseconds kDefaultAutoSave{100};

// `autoSave`: true or absent for the default quiet time, false for none, or a number of milliseconds.
struct AutoSave {
  std::optional<milliseconds> delay = kDefaultAutoSave;
};

AutoSave read_json(const Json& value, Tag<AutoSave>) {
  if (value.is_boolean()) return {value.get<bool>() ? std::optional(kDefaultAutoSave) : std::nullopt};
  if (value.is_number_unsigned()) return {milliseconds(value.get<std::uint64_t>())};
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return {milliseconds(value.get<std::int64_t>())};
  throw JsonError("data did not match any variant of untagged enum AutoSave");
}

struct LoadOptions {
  std::optional<std::map<std::string, Json>> defaults;
  std::optional<AutoSave> auto_save;
  std::optional<std::string> serialize_fn, deserialize_fn;
  bool create_new = false;
  bool override_defaults = false;
};

LoadOptions read_json(const Json& value, Tag<LoadOptions>) {
  LoadOptions out;
  RecordReader("LoadStoreOptions")
      .field("defaults", out.defaults)
      .field("autoSave", out.auto_save)
      .field("serializeFnName", out.serialize_fn)
      .field("deserializeFnName", out.deserialize_fn)
      .field("createNew", out.create_new)
      .field("overrideDefaults", out.override_defaults)
      .read(value);
  return out;
}

// The whole file, or the error number.
std::expected<std::string, int> read_file(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : 0;
      ::close(fd);
      if (error != 0) return std::unexpected(error);
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// A store's file as its members; "Failed to deserialize store. ..." when it is not a JSON object.
std::expected<OJson, std::string> parse_store(const std::string& text) {
  constexpr std::string_view kFailed = "Failed to deserialize store. ";
  try {
    OJson value = OJson::parse(text);
    if (!value.is_object()) return std::unexpected(std::string(kFailed) + invalid_type(Json::parse(text), "a map").what());
    return value;
  } catch (const OJson::parse_error& e) {
    std::string_view reason = e.what();
    if (const auto end = reason.find("] "); reason.starts_with("[json.exception") && end != reason.npos)
      reason.remove_prefix(end + 2);
    return std::unexpected(std::string(kFailed) + std::string(reason));
  }
}

class Stores;

// One loaded store: its members in memory and the file they are saved to.
class Store : public resources::Resource, public std::enable_shared_from_this<Store> {
 public:
  Store(Stores& owner, stdfs::path path, OJson defaults, std::optional<milliseconds> auto_save)
      : owner_(owner), path_(std::move(path)), defaults_(std::move(defaults)), auto_save_(auto_save),
        cache_(defaults_.is_object() ? defaults_ : OJson::object()) {}

  const stdfs::path& path() const { return path_; }
  void set_rid(ResourceId rid) { rid_ = rid; }

  // The file's members over what is in memory, or in place of it. A missing file is an error only
  // when `missing_ok` is false.
  std::expected<void, std::string> load(bool replace, bool missing_ok) {
    auto text = read_file(path_);
    if (!text) {
      if (text.error() == ENOENT && missing_ok) return {};
      return std::unexpected(fs::os_error_text(text.error()));
    }
    auto members = parse_store(*text);
    if (!members) return std::unexpected(members.error());
    std::lock_guard lock(mutex_);
    if (replace) {
      cache_ = std::move(*members);
    } else {
      for (auto& [key, value] : members->items()) cache_[key] = value;
    }
    return {};
  }

  void set(const std::string& key, OJson value) {
    {
      std::lock_guard lock(mutex_);
      cache_[key] = value;
      dirty_ = true;
    }
    changed({{key, std::move(value)}});
  }
  std::optional<OJson> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    return *it;
  }
  bool has(const std::string& key) {
    std::lock_guard lock(mutex_);
    return cache_.contains(key);
  }
  bool remove(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      if (cache_.erase(key) == 0) return false;
      dirty_ = true;
    }
    changed({{key, std::nullopt}});
    return true;
  }
  void clear() {
    std::vector<Change> changes;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, value] : cache_.items()) changes.push_back({key, std::nullopt});
      cache_ = OJson::object();
      dirty_ = dirty_ || !changes.empty();
    }
    changed(std::move(changes));
  }
  // Back to the defaults, telling of each member that differs; without defaults, `clear`.
  void reset() {
    if (!defaults_.is_object()) return clear();
    std::vector<Change> changes;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, value] : cache_.items()) {
        auto it = defaults_.find(key);
        if (it == defaults_.end()) {
          changes.push_back({key, std::nullopt});
        } else if (*it != value) {
          changes.push_back({key, *it});
        }
      }
      for (const auto& [key, value] : defaults_.items())
        if (!cache_.contains(key)) changes.push_back({key, value});
      cache_ = defaults_;
      dirty_ = dirty_ || !changes.empty();
    }
    changed(std::move(changes));
  }

  OJson keys() {
    std::lock_guard lock(mutex_);
    OJson out = OJson::array();
    for (const auto& [key, value] : cache_.items()) out.push_back(key);
    return out;
  }
  OJson values() {
    std::lock_guard lock(mutex_);
    OJson out = OJson::array();
    for (const auto& [key, value] : cache_.items()) out.push_back(value);
    return out;
  }
  OJson entries() {
    std::lock_guard lock(mutex_);
    OJson out = OJson::array();
    for (const auto& [key, value] : cache_.items()) out.push_back(OJson::array({key, value}));
    return out;
  }
  std::size_t length() {
    std::lock_guard lock(mutex_);
    return cache_.size();
  }

  // Writes the file now; a pending auto-save is dropped.
  fs::Result<void> save();
  // Writes the file if something changed since it was last written (auto-save, close, exit).
  void save_if_changed(const char* why) {
    std::lock_guard lock(mutex_);
    if (!dirty_) return;
    if (auto written = write_locked(); !written)
      DK_ERROR("failed to save store {} on {}: {}", path_.string(), why, written.error().message);
  }

  void closed() override;

 private:
  struct Change {
    std::string key;
    std::optional<OJson> value;
  };
  // Tells every page of the changes and schedules the auto-save.
  void changed(std::vector<Change> changes);

  fs::Result<void> write_locked() {
    std::error_code ec;
    stdfs::create_directories(path_.parent_path(), ec);
    if (ec) return std::unexpected(fs::Error{fs::os_error_text(ec.value())});
    const std::string text = cache_.dump(2, ' ', false, OJson::error_handler_t::replace);
    const fs::Target target{path_, path_.string()};
    auto written = fs::write_whole(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), {});
    if (written) dirty_ = false;
    return written;
  }

  Stores& owner_;
  const stdfs::path path_;
  const OJson defaults_;  // null when the store has none
  const std::optional<milliseconds> auto_save_;
  std::atomic<ResourceId> rid_{0};  // 0 once closed
  std::mutex mutex_;
  OJson cache_;
  bool dirty_ = false;
};

// The plugin's state: which store each path has, and the thread that writes the auto-saves once
// the changes of a store have paused.
class Stores {
 public:
  explicit Stores(App& app) : app_(app) {}
  ~Stores() {
    {
      std::lock_guard lock(saver_mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (saver_.joinable()) saver_.join();
  }

  App& app() { return app_; }

  // A store's path below the data directory: relative, without "..".
  std::expected<stdfs::path, std::string> resolve(const std::string& given) const {
    const stdfs::path relative = stdfs::path(given).lexically_normal();
    bool inside = relative.is_relative() && relative.has_filename();
    for (const auto& part : relative) inside = inside && part != ".." && part != ".";
    if (!inside) return std::unexpected("forbidden path: " + given);
    return app_.paths().app_data() / relative;
  }

  std::expected<ResourceId, std::string> load(const stdfs::path& path, const LoadOptions& options) {
    if (options.serialize_fn) return std::unexpected("Serialize function not found: " + *options.serialize_fn);
    if (options.deserialize_fn) return std::unexpected("Deserialize function not found: " + *options.deserialize_fn);
    auto& table = resources::table(app_);
    std::lock_guard lock(mutex_);
    if (auto it = by_path_.find(path); it != by_path_.end()) {
      if (options.create_new) {
        if (auto old = table.get_shared<Store>(it->second)) cancel(old.get());
        table.take_shared(it->second);
        by_path_.erase(it);
      } else if (table.get_shared<Store>(it->second)) {
        return it->second;  // already loaded: the options of the first load hold
      }
    }
    OJson defaults = nullptr;
    if (options.defaults) {
      defaults = OJson::object();
      for (const auto& [key, value] : *options.defaults) defaults[key] = OJson::parse(value.dump());
    }
    auto store = std::make_shared<Store>(*this, path, std::move(defaults),
                                         options.auto_save.value_or(AutoSave{}).delay);
    if (!options.create_new) {
      if (auto loaded = store->load(options.override_defaults, true); !loaded) return std::unexpected(loaded.error());
    }
    const ResourceId rid = table.add_shared(store);
    store->set_rid(rid);
    by_path_[path] = rid;
    return rid;
  }

  std::optional<ResourceId> find(const stdfs::path& path) {
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(path);
    if (it == by_path_.end() || !resources::table(app_).get_shared<Store>(it->second)) return std::nullopt;
    return it->second;
  }

  void forget(const Store& store, ResourceId rid) {
    std::lock_guard lock(mutex_);
    if (auto it = by_path_.find(store.path()); it != by_path_.end() && it->second == rid) by_path_.erase(it);
  }

  void schedule(const std::shared_ptr<Store>& store, Clock::time_point due) {
    {
      std::lock_guard lock(saver_mutex_);
      if (stopping_) return;
      due_[store.get()] = {store, due};
      if (!saver_.joinable()) saver_ = std::thread([this] { run_saver(); });
    }
    wake_.notify_all();
  }
  // Whether an auto-save was pending.
  bool cancel(const Store* store) {
    std::lock_guard lock(saver_mutex_);
    return due_.erase(store) > 0;
  }

 private:
  void run_saver() {
    std::unique_lock lock(saver_mutex_);
    while (!stopping_) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto next = due_.begin();
      for (auto it = due_.begin(); it != due_.end(); ++it)
        if (it->second.second < next->second.second) next = it;
      // A copy: the entry may be cancelled (and freed) while the lock is released for the wait.
      if (const Clock::time_point due = next->second.second; Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      auto store = next->second.first.lock();
      due_.erase(next);
      lock.unlock();
      if (store) store->save_if_changed("auto-save");
      lock.lock();
    }
  }

  App& app_;
  std::mutex mutex_;
  std::map<stdfs::path, ResourceId> by_path_;

  std::mutex saver_mutex_;
  std::condition_variable wake_;
  std::map<const Store*, std::pair<std::weak_ptr<Store>, Clock::time_point>> due_;
  bool stopping_ = false;
  std::thread saver_;
};

fs::Result<void> Store::save() {
  owner_.cancel(this);
  std::lock_guard lock(mutex_);
  return write_locked();
}

void Store::closed() {
  const ResourceId rid = rid_.exchange(0);
  owner_.forget(*this, rid);
  owner_.cancel(this);
  save_if_changed("close");
}

void Store::changed(std::vector<Change> changes) {
  const ResourceId rid = rid_.load();
  for (auto& change : changes) {
    OJson payload;
    payload["path"] = path_.string();
    payload["resourceId"] = rid ? OJson(rid) : OJson(nullptr);
    payload["key"] = change.key;
    payload["value"] = change.value ? *change.value : OJson(nullptr);
    payload["exists"] = change.value.has_value();
    owner_.app().emit(kChangeEvent, payload);
  }
  if (!auto_save_ || changes.empty()) return;
  if (auto_save_->count() == 0) {
    if (auto saved = save(); !saved) DK_ERROR("failed to save store {}: {}", path_.string(), saved.error().message);
    return;
  }
  owner_.schedule(shared_from_this(), Clock::now() + *auto_save_);
}

// The store a command names by `rid`.
std::shared_ptr<Store> store_of(Invocation& inv) {
  const auto rid = inv.args().get<ResourceId>("rid");
  auto store = resources::table(inv.app()).get_shared<Store>(rid);
  if (!store) throw CommandError(resources::bad_resource_id_text(rid));
  return store;
}

template <class F>
CommandSpec on_store(const char* name, const char* returns, F fn, std::vector<Param> more = {}) {
  std::vector<Param> params = {{"rid", "number"}};
  params.insert(params.end(), more.begin(), more.end());
  return {.name = name,
          .params = std::move(params),
          .returns = returns,
          .dispatch = Dispatch::Ordered,
          .handler = [fn](Invocation& inv) -> Reply {
            auto store = store_of(inv);
            return fn(inv, *store);
          }};
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "load",
       .params = {{"path", "string"}, {"options", "LoadStoreOptions | null"}},
       .returns = "number",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto& stores = inv.app().state<Stores>();
         const auto path = stores.resolve(inv.args().get<std::string>("path"));
         const auto options = inv.args().opt<LoadOptions>("options").value_or(LoadOptions{});
         if (!path) return Reply::error(path.error());
         return answer(stores.load(*path, options));
       }},
      {.name = "get_store",
       .params = {{"path", "string"}},
       .returns = "number | null",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto& stores = inv.app().state<Stores>();
         const auto path = stores.resolve(inv.args().get<std::string>("path"));
         if (!path) return Reply::error(path.error());
         const auto rid = stores.find(*path);
         return rid ? OJson(*rid) : OJson(nullptr);
       }},
      on_store(
          "set", "null",
          [](Invocation& inv, Store& s) -> Reply {
            auto key = inv.args().get<std::string>("key");
            s.set(key, inv.args().get<OJson>("value"));
            return nullptr;
          },
          {{"key", "string"}, {"value", "JsonValue"}}),
      on_store(
          "get", "[JsonValue | null, boolean]",
          [](Invocation& inv, Store& s) -> Reply {
            const auto value = s.get(inv.args().get<std::string>("key"));
            return OJson::array({value ? *value : OJson(nullptr), value.has_value()});
          },
          {{"key", "string"}}),
      on_store(
          "has", "boolean", [](Invocation& inv, Store& s) -> Reply { return s.has(inv.args().get<std::string>("key")); },
          {{"key", "string"}}),
      on_store(
          "delete", "boolean",
          [](Invocation& inv, Store& s) -> Reply { return s.remove(inv.args().get<std::string>("key")); },
          {{"key", "string"}}),
      on_store("clear", "null",
               [](Invocation&, Store& s) -> Reply {
                 s.clear();
                 return nullptr;
               }),
      on_store("reset", "null",
               [](Invocation&, Store& s) -> Reply {
                 s.reset();
                 return nullptr;
               }),
      on_store("keys", "string[]", [](Invocation&, Store& s) -> Reply { return s.keys(); }),
      on_store("values", "JsonValue[]", [](Invocation&, Store& s) -> Reply { return s.values(); }),
      on_store("entries", "[string, JsonValue][]", [](Invocation&, Store& s) -> Reply { return s.entries(); }),
      on_store("length", "number", [](Invocation&, Store& s) -> Reply { return s.length(); }),
      // Merges the file into what is in memory, or with `ignoreDefaults` takes the file alone; no
      // change is told and nothing is saved for it.
      on_store(
          "reload", "null",
          [](Invocation& inv, Store& s) -> Reply {
            const bool replace = inv.args().opt<bool>("ignoreDefaults").value_or(false);
            return answer(s.load(replace, false));
          },
          {{"ignore_defaults", "boolean | null"}}),
      on_store("save", "null", [](Invocation&, Store& s) -> Reply { return answer(s.save()); }),
  };
  return table;
}

}  // namespace

framework::Plugin init() {
  return framework::Plugin("store")
      // Unsaved changes reach the file when the resource table lets go of the store: when a page
      // closes it, and at exit.
      .setup([](App& app) { app.manage<Stores>(std::make_shared<Stores>(app)); })
      .commands(commands());
}

framework::OJson make_bindings_builder() { return framework::Bindings("store", commands()).build(); }

}  // namespace dk::framework::store
