#include "framework/plugins/updater/updater.hpp"

#include <vector>

#include "framework/app.hpp"
#include "framework/channel.hpp"
#include "framework/command_table.hpp"
#include "framework/context.hpp"
#include "framework/paths.hpp"
#include "framework/plugins/updater/install.hpp"

namespace dk::framework::updater {
namespace {

using resources::ResourceId;

const char* const kBadRid = "bad resource id";

resources::ResourceTable& table_of(Invocation& inv) { return resources::table(inv.app()); }

UpdaterState& state_of(Invocation& inv) { return inv.app().state<UpdaterState>(); }

HeaderList headers_of(const Invocation& inv) { return inv.args().opt<HeaderList>("headers").value_or(HeaderList{}); }

std::optional<std::chrono::milliseconds> timeout_of(const Invocation& inv) {
  const auto ms = inv.args().opt<std::uint64_t>("timeout");
  if (!ms) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

OJson metadata(ResourceId rid, const std::string& current_version, const Release& release) {
  return OJson{{"rid", rid},
               {"currentVersion", current_version},
               {"version", release.version},
               {"date", release.date ? OJson(*release.date) : OJson()},
               {"body", release.notes ? OJson(*release.notes) : OJson()},
               {"rawJson", release.raw}};
}

// The page's update `rid`, and its package downloaded with the command's own headers and verified.
struct Fetched {
  std::shared_ptr<Update> update;
  std::unique_ptr<DownloadedPackage> package;
};
Result<Fetched> download_for(Invocation& inv) {
  const Channel channel = inv.args().channel("onEvent");
  const auto rid = inv.args().get<ResourceId>("rid");
  HeaderList headers = headers_of(inv);
  const auto timeout = timeout_of(inv);
  UpdaterState& state = state_of(inv);
  auto update = table_of(inv).get<Update>(inv.webview(), rid);
  if (!update) return std::unexpected(Error{kBadRid});
  const Config& config = state.config();
  const RequestOptions request{std::move(headers), timeout ? timeout : update->timeout, update->proxy, config.ca_file,
                               config.user_agent};
  auto package =
      download(config, *update->release.package, request, [&channel](const OJson& event) { channel.send(event); });
  if (!package) return std::unexpected(package.error());
  return Fetched{std::move(update), std::move(*package)};
}

Result<void> install(UpdaterState& state, const DownloadedPackage& package, const Release& release) {
  std::lock_guard lock(state.install_mutex());
  const Config& config = state.config();
  return install_package(package.path(), config.install_dir, config.executable,
                         {release.version, config.current_version});
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "check",
       .params = {{"headers", "[string, string][] | null"},
                  {"timeout", "number | null"},
                  {"proxy", "string | null"},
                  {"target", "string | null"}},
       .returns = "UpdateMetadata | null",
       .handler = [](Invocation& inv) -> Reply {
         CheckRequest request{headers_of(inv), timeout_of(inv), inv.args().opt<std::string>("proxy"),
                              inv.args().opt<std::string>("target")};
         UpdaterState& state = state_of(inv);
         auto found = check(state.config(), request);
         if (!found) return Reply::error(found.error().to_string());
         if (!*found) return nullptr;
         auto update = std::make_shared<Update>(std::move(**found), request.timeout, request.proxy);
         const ResourceId rid = table_of(inv).add(inv.webview(), update);
         return metadata(rid, state.config().current_version, update->release);
       }},
      {.name = "download",
       .params = {{"on_event", "Channel<DownloadEvent>"},
                  {"rid", "number"},
                  {"headers", "[string, string][] | null"},
                  {"timeout", "number | null"}},
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply {
         auto fetched = download_for(inv);
         if (!fetched) return Reply::error(fetched.error().to_string());
         return table_of(inv).add(inv.webview(), std::make_shared<Downloaded>(std::move(fetched->package)));
       }},
      {.name = "install",
       .params = {{"update_rid", "number"}, {"bytes_rid", "number"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto update_rid = inv.args().get<ResourceId>("updateRid");
         const auto bytes_rid = inv.args().get<ResourceId>("bytesRid");
         auto& table = table_of(inv);
         const auto update = table.get<Update>(inv.webview(), update_rid);
         if (!update) return Reply::error(kBadRid);
         const auto downloaded = table.get<Downloaded>(inv.webview(), bytes_rid);
         if (!downloaded) return Reply::error(kBadRid);
         table.close(inv.webview(), bytes_rid);  // a package is installed once
         return answer(install(state_of(inv), *downloaded->package, update->release));
       }},
      {.name = "download_and_install",
       .params = {{"on_event", "Channel<DownloadEvent>"},
                  {"rid", "number"},
                  {"headers", "[string, string][] | null"},
                  {"timeout", "number | null"}},
       .handler = [](Invocation& inv) -> Reply {
         auto fetched = download_for(inv);
         if (!fetched) return Reply::error(fetched.error().to_string());
         return answer(install(state_of(inv), *fetched->package, fetched->update->release));
       }},
  };
  return table;
}

Config config_for(App& app, const Options& options) {
  Config config;
  const Json& settings = app.plugin_config("updater");
  if (settings.is_object()) {
    if (const auto it = settings.find("endpoints"); it != settings.end() && it->is_array()) {
      for (const auto& e : *it)
        if (e.is_string()) config.endpoints.push_back(e.get<std::string>());
    }
    if (const auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) {
      config.pubkey = it->get<std::string>();
    }
  }
  config.current_version = app.context().version;
  config.user_agent = app.context().product_name + "/" + app.context().version;
  config.ca_file = options.ca_file.empty() ? update_ca_file() : options.ca_file;
  const std::filesystem::path& exe = running_executable();
  config.install_dir = options.install_dir.empty() ? exe.parent_path() : options.install_dir;
  config.executable = options.executable.empty() ? exe.filename().string() : options.executable;
  config.temp_dir = app.paths().temp();
  if (config.temp_dir.empty()) config.temp_dir = std::filesystem::temp_directory_path();
  return config;
}

}  // namespace

framework::Plugin init(Options options) {
  return framework::Plugin("updater")
      .setup([options = std::move(options)](App& app) {
        app.manage<UpdaterState>(config_for(app, options));
        resources::table(app);  // made now, so that its exit hook is in place
      })
      .commands(commands());
}

framework::OJson make_bindings_builder() {
  return framework::Bindings("updater", commands())
      .type(record_type("UpdateMetadata", {},
                        {{"rid", "number"},
                         {"currentVersion", "string"},
                         {"version", "string"},
                         {"date", "string | null"},
                         {"body", "string | null"},
                         {"rawJson", "Record<string, unknown>"}}))
      .type(variant_type(
          "DownloadEvent", {},
          {{"Started", "{ contentLength: number | null }"}, {"Progress", "{ chunkLength: number }"}, {"Finished", ""}}))
      .build();
}

}  // namespace dk::framework::updater
