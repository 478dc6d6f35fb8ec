#include "framework/plugins/http/http.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/scope.hpp"
#include "framework/url.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::http");

namespace dk::framework::http {
namespace {

using dk::http::HeaderList;
using dk::http::RequestSpec;
using dk::http::Transfer;
using resources::ResourceId;

// The serialised form of an address the client reports, as pages see addresses.
std::string page_form(const std::string& url) {
  const auto parsed = Url::parse(url);
  return parsed ? parsed->href() : url;
}

// The request a page made, from `fetch` until its body has been read to the end or it is cancelled.
struct FetchRequest : resources::Resource {
  explicit FetchRequest(std::shared_ptr<Transfer> transfer) : transfer(std::move(transfer)) {}
  void closed() override { transfer->cancel(); }
  std::shared_ptr<Transfer> transfer;
  std::atomic<ResourceId> body_rid{0};
};

// The response body of a request, handed out by `fetch_send`.
struct FetchBody : resources::Resource {
  FetchBody(std::shared_ptr<Transfer> transfer, ResourceId request_rid)
      : transfer(std::move(transfer)), request_rid(request_rid) {}
  void closed() override { transfer->cancel(); }
  std::shared_ptr<Transfer> transfer;
  ResourceId request_rid;
};

struct ClientConfig {
  std::string method;
  std::string url;
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::uint32_t> max_redirections;
  std::optional<std::uint64_t> connect_timeout;
  std::optional<Json> proxy;
  std::optional<Json> danger;
};

ClientConfig read_json(const Json& value, Tag<ClientConfig>) {
  ClientConfig config;
  RecordReader("ClientConfig")
      .required("method", config.method)
      .required("url", config.url)
      .required("headers", config.headers)
      .field("data", config.data)
      .field("maxRedirections", config.max_redirections)
      .field("connectTimeout", config.connect_timeout)
      .field("proxy", config.proxy)
      .field("danger", config.danger)
      .read(value);
  return config;
}

// Statuses whose responses have no body: the page never reads one.
bool null_body(long status) { return status == 101 || status == 103 || status == 204 || status == 205 || status == 304; }

bool asks_danger(const std::optional<Json>& danger) {
  if (!danger || !danger->is_object()) return false;
  for (const auto& [key, value] : danger->items()) {
    if (value.is_boolean() && value.get<bool>()) return true;
  }
  return false;
}

resources::ResourceTable& table_of(Invocation& inv) { return resources::table(inv.app()); }

Reply bad_rid(ResourceId rid) { return Reply::error(resources::bad_resource_id_text(rid)); }

// Both resources of a request, once it is over.
void release(Invocation& inv, ResourceId request_rid, ResourceId body_rid) {
  auto& table = table_of(inv);
  if (body_rid) table.close(inv.webview(), body_rid);
  table.close(inv.webview(), request_rid);
}

Reply fetch(Invocation& inv) {
  ClientConfig config = inv.args().get<ClientConfig>("clientConfig");
  const auto parsed = Url::parse(config.url);
  const std::string url = parsed ? parsed->href() : config.url;
  if (!parsed || !url_allowed(url, inv.scopes())) return Reply::error(url_not_allowed_text(url));
  if (config.proxy && !config.proxy->is_null()) return Reply::error("proxy settings are not supported");
  if (asks_danger(config.danger)) return Reply::error("dangerous settings are not supported");

  RequestSpec spec;
  spec.method = std::move(config.method);
  spec.url = url;
  spec.headers = std::move(config.headers);
  spec.body = std::move(config.data);
  spec.max_redirections = config.max_redirections;
  if (config.connect_timeout) spec.timeouts.connect = std::chrono::milliseconds(*config.connect_timeout);
  auto scopes = std::make_shared<const CommandScopes>(inv.scopes());
  spec.redirect_allowed = [scopes](const std::string& next) { return url_allowed(page_form(next), *scopes); };
  spec.refusal = [](const std::string& next) { return url_not_allowed_text(page_form(next)); };
  DK_DEBUG("[http] {} {}", spec.method, dk::http::logged_form(url));
  auto transfer = inv.app().state<HttpState>().client().start(std::move(spec));
  if (!transfer) return Reply::error(transfer.error().to_string());
  return table_of(inv).add(inv.webview(), std::make_shared<FetchRequest>(std::move(*transfer)));
}

Reply fetch_send(Invocation& inv) {
  const auto rid = inv.args().get<ResourceId>("rid");
  const auto request = table_of(inv).get<FetchRequest>(inv.webview(), rid);
  if (!request) return bad_rid(rid);
  auto head = request->transfer->head();
  if (!head) {
    release(inv, rid, 0);
    return Reply::error(head.error().to_string());
  }
  const ResourceId body_rid = table_of(inv).add(inv.webview(), std::make_shared<FetchBody>(request->transfer, rid));
  request->body_rid = body_rid;
  if (null_body(head->status)) release(inv, rid, body_rid);
  OJson headers = OJson::array();
  for (const auto& [name, value] : head->headers) headers.push_back(OJson::array({name, value}));
  return OJson{{"status", head->status},
               {"statusText", dk::http::reason_phrase(head->status)},
               {"url", page_form(head->url)},
               {"headers", std::move(headers)},
               {"rid", body_rid}};
}

Reply fetch_read_body(Invocation& inv) {
  const auto rid = inv.args().get<ResourceId>("rid");
  const auto body = table_of(inv).get<FetchBody>(inv.webview(), rid);
  if (!body) return bad_rid(rid);
  auto piece = body->transfer->read(1);
  if (!piece) {
    release(inv, body->request_rid, rid);
    return Reply::error(piece.error().to_string());
  }
  if (piece->empty()) {
    release(inv, body->request_rid, rid);
    return Reply::bytes({1});
  }
  piece->push_back(0);
  return Reply::bytes(std::move(*piece));
}

Reply fetch_cancel(Invocation& inv) {
  const auto rid = inv.args().get<ResourceId>("rid");
  const auto request = table_of(inv).get<FetchRequest>(inv.webview(), rid);
  if (!request) return bad_rid(rid);
  request->transfer->cancel();
  release(inv, rid, request->body_rid);
  return nullptr;
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "fetch",
       .params = {{"client_config", "ClientConfig"}},
       .returns = "number",
       .dispatch = Dispatch::Inline,
       .handler = fetch},
      {.name = "fetch_cancel", .params = {{"rid", "number"}}, .dispatch = Dispatch::Inline, .handler = fetch_cancel},
      {.name = "fetch_send", .params = {{"rid", "number"}}, .returns = "FetchResponse", .handler = fetch_send},
      {.name = "fetch_read_body", .params = {{"rid", "number"}}, .returns = "ArrayBuffer", .handler = fetch_read_body},
  };
  return table;
}

}  // namespace

framework::Plugin init() {
  return framework::Plugin("http")
      .setup([](App& app) {
        app.manage<HttpState>();
        resources::table(app);  // made now, so that its page and exit hooks are in place
      })
      .commands(commands());
}

framework::OJson make_bindings_builder() {
  return framework::Bindings("http", commands())
      .type(record_type("ClientConfig", {},
                        {{"method", "string"},
                         {"url", "string"},
                         {"headers", "[string, string][]"},
                         {"data", "number[] | null"},
                         {"maxRedirections", "number | null"},
                         {"connectTimeout", "number | null"},
                         {"proxy", "Proxy | null"},
                         {"danger", "DangerousSettings | null"}}))
      .type(record_type("FetchResponse", {},
                        {{"status", "number"},
                         {"statusText", "string"},
                         {"url", "string"},
                         {"headers", "[string, string][]"},
                         {"rid", "number"}}))
      .build();
}

}  // namespace dk::framework::http
