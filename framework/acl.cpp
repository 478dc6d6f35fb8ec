#include "framework/acl.hpp"

#include <fmt/format.h>

#include <functional>
#include <set>

#include "framework/app.hpp"
#include "framework/scope.hpp"

namespace dk::framework {

extern const char* const kAclDeclaration;  // generated from framework/data/acl.json

namespace {

std::string permission_name(std::string_view command) {
  std::string out(command);
  for (auto& c : out)
    if (c == '_') c = '-';
  return out;
}

std::vector<std::string> strings(const Json& v, std::string_view what) {
  if (v.is_null()) return {};
  if (!v.is_array()) throw JsonError(fmt::format("{}: expected a list of names", what));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) throw JsonError(fmt::format("{}: expected a list of names", what));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<Json> scope_entries(const Json& v, const std::vector<std::string>& asset_scope) {
  std::vector<Json> out;
  if (v.is_string() && v.get<std::string>() == "assetProtocolScope") {
    for (const auto& p : asset_scope) out.push_back(Json{{"path", p}});
    return out;
  }
  if (!v.is_array()) throw JsonError("a scope must be a list of objects or \"assetProtocolScope\"");
  for (const auto& item : v) {
    if (!item.is_object()) throw JsonError("a scope entry must be an object");
    out.push_back(item);
  }
  return out;
}

PermissionManifest read_manifest(const std::string& name, const Json& m, const std::vector<std::string>& asset_scope) {
  PermissionManifest out;
  out.name = name;
  out.default_set.id = "default";
  out.default_set.permissions = strings(m.value("default", Json()), name + " default");
  for (const auto& command : strings(m.value("commands", Json()), name + " commands")) {
    std::string p = permission_name(command);
    out.permissions["allow-" + p] = Permission{"allow-" + p, {command}, {}, std::nullopt, std::nullopt};
    out.permissions["deny-" + p] = Permission{"deny-" + p, {}, {command}, std::nullopt, std::nullopt};
  }
  if (auto it = m.find("permissions"); it != m.end()) {
    for (auto p = it->begin(); p != it->end(); ++p) {
      Permission perm{p.key(), {}, {}, std::nullopt, std::nullopt};
      if (auto c = p->find("commands"); c != p->end()) {
        perm.commands_allow = strings(c->value("allow", Json()), p.key());
        perm.commands_deny = strings(c->value("deny", Json()), p.key());
      }
      if (auto s = p->find("scope"); s != p->end()) {
        if (s->contains("allow")) perm.scope_allow = scope_entries(s->at("allow"), asset_scope);
        if (s->contains("deny")) perm.scope_deny = scope_entries(s->at("deny"), asset_scope);
      }
      out.permissions[p.key()] = std::move(perm);
    }
  }
  if (auto it = m.find("sets"); it != m.end()) {
    for (auto s = it->begin(); s != it->end(); ++s) {
      out.sets[s.key()] = PermissionSet{s.key(), s->value("description", std::string()),
                                        strings(s->value("permissions", Json()), s.key())};
    }
  }
  return out;
}

// The plugin name under which a manifest's commands are invoked ("core:window" → "window").
std::string invoke_plugin(const std::string& manifest, const Json& declaration) {
  const Json& m = declaration.at("manifests").at(manifest);
  if (auto it = m.find("plugin"); it != m.end()) return it->get<std::string>();
  return manifest;
}

}  // namespace

std::string_view CommandAuthority::builtin_declaration() { return kAclDeclaration; }

const CommandAuthority& CommandAuthority::builtin() {
  static const CommandAuthority authority = from_json(Json::parse(kAclDeclaration));
  return authority;
}

CommandAuthority CommandAuthority::from_json(const Json& decl) {
  CommandAuthority out;
  auto asset_scope = strings(decl.value("assetProtocolScope", Json()), "assetProtocolScope");
  for (auto it = decl.at("manifests").begin(); it != decl.at("manifests").end(); ++it)
    out.manifests[it.key()] = read_manifest(it.key(), it.value(), asset_scope);

  const Json& cap = decl.at("capability");
  CommandGrant base;
  base.windows = strings(cap.value("windows", Json()), "windows");
  base.webviews = strings(cap.value("webviews", Json()), "webviews");
  if (!cap.value("local", true)) base.remote = cap.at("remote").get<std::string>();

  // Expands a permission reference ("fs:default", "core:window:allow-show", or a name inside the
  // manifest `within`) into the permissions it stands for, in order.
  std::function<void(const std::string&, const std::string&, std::vector<std::pair<std::string, const Permission*>>&,
                     int)>
      expand = [&](const std::string& ref, const std::string& within,
                   std::vector<std::pair<std::string, const Permission*>>& acc, int depth) {
        if (depth > 16) throw JsonError("permission sets nest too deeply at " + ref);
        std::string manifest = within, id = ref;
        if (auto colon = ref.rfind(':'); colon != std::string::npos) {
          manifest = ref.substr(0, colon);
          id = ref.substr(colon + 1);
        }
        auto m = out.manifests.find(manifest);
        if (m == out.manifests.end()) throw JsonError("unknown permission manifest in " + ref);
        const PermissionManifest& pm = m->second;
        const std::vector<std::string>* members = nullptr;
        if (id == "default") {
          members = &pm.default_set.permissions;
        } else if (auto s = pm.sets.find(id); s != pm.sets.end()) {
          members = &s->second.permissions;
        }
        if (members) {
          for (const auto& member : *members) expand(member, manifest, acc, depth + 1);
          return;
        }
        auto p = pm.permissions.find(id);
        if (p == pm.permissions.end()) throw JsonError("unknown permission " + manifest + ":" + id);
        acc.emplace_back(manifest, &p->second);
      };

  std::uint64_t next_scope = 1;
  for (const auto& entry : cap.at("permissions")) {
    std::string ref;
    std::optional<CommandScope> inline_scope;
    if (entry.is_string()) {
      ref = entry.get<std::string>();
    } else {
      ref = entry.at("identifier").get<std::string>();
      if (entry.contains("allow") || entry.contains("deny")) {
        CommandScope s;
        if (entry.contains("allow")) s.allow = scope_entries(entry.at("allow"), asset_scope);
        if (entry.contains("deny")) s.deny = scope_entries(entry.at("deny"), asset_scope);
        inline_scope = std::move(s);
      }
    }
    std::vector<std::pair<std::string, const Permission*>> perms;
    expand(ref, "", perms, 0);
    std::optional<std::uint64_t> entry_scope;
    if (inline_scope) {
      entry_scope = next_scope++;
      out.command_scopes[*entry_scope] = std::move(*inline_scope);
    }
    for (const auto& [manifest, perm] : perms) {
      std::string plugin = invoke_plugin(manifest, decl);
      bool has_scope = perm->scope_allow || perm->scope_deny;
      std::optional<std::uint64_t> scope_id = entry_scope;
      if (has_scope && perm->commands_allow.empty() && perm->commands_deny.empty()) {
        // A scope-only permission widens the plugin's global scope.
        auto& global = out.global_scopes[plugin];
        if (perm->scope_allow) global.allow.insert(global.allow.end(), perm->scope_allow->begin(), perm->scope_allow->end());
        if (perm->scope_deny) global.deny.insert(global.deny.end(), perm->scope_deny->begin(), perm->scope_deny->end());
        continue;
      }
      if (has_scope && !scope_id) {
        scope_id = next_scope++;
        out.command_scopes[*scope_id] = CommandScope{perm->scope_allow.value_or(std::vector<Json>{}),
                                                     perm->scope_deny.value_or(std::vector<Json>{})};
      }
      CommandGrant grant = base;
      grant.scope_id = scope_id;
      for (const auto& c : perm->commands_allow) out.allowed_commands[fmt::format("plugin:{}|{}", plugin, c)].push_back(grant);
      for (const auto& c : perm->commands_deny) out.denied_commands[fmt::format("plugin:{}|{}", plugin, c)].push_back(grant);
    }
  }
  return out;
}

std::size_t CommandAuthority::grant_count() const {
  std::size_t n = 0;
  for (const auto& [name, grants] : allowed_commands) n += grants.size();
  return n;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative wildcard match with backtracking to the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_local_origin(std::string_view origin) {
  auto url = parse_url(origin);
  return url && url->scheme == kAppScheme && url->host == "localhost" && !url->port && url->userinfo.empty();
}

Admission CommandAuthority::check(std::string_view invoke_name, std::string_view plugin, std::string_view window,
                                  std::string_view webview, bool local, std::string_view origin) const {
  auto matches = [&](const CommandGrant& g) {
    bool origin_ok = local ? g.remote.empty() : (!g.remote.empty() && url_matches(g.remote, origin));
    if (!origin_ok) return false;
    for (const auto& w : g.windows)
      if (label_matches(w, window)) return true;
    for (const auto& w : g.webviews)
      if (label_matches(w, webview)) return true;
    return false;
  };
  Admission result;
  auto refuse = [&] {
    result.error = fmt::format("Command {} not allowed by ACL", invoke_name);
    return result;
  };
  if (auto d = denied_commands.find(std::string(invoke_name)); d != denied_commands.end()) {
    for (const auto& g : d->second)
      if (matches(g)) return refuse();
  }
  auto a = allowed_commands.find(std::string(invoke_name));
  if (a == allowed_commands.end()) return refuse();
  std::vector<std::uint64_t> scope_ids;
  bool any = false;
  for (const auto& g : a->second) {
    if (!matches(g)) continue;
    any = true;
    if (g.scope_id && std::find(scope_ids.begin(), scope_ids.end(), *g.scope_id) == scope_ids.end())
      scope_ids.push_back(*g.scope_id);
  }
  if (!any) return refuse();
  result.admitted = true;
  auto global = global_scopes.find(std::string(plugin));
  if (scope_ids.empty() && global == global_scopes.end()) {
    static const auto empty = std::make_shared<const CommandScopes>();
    result.scopes = empty;
    return result;
  }
  auto scopes = std::make_shared<CommandScopes>();
  for (auto id : scope_ids) {
    const auto& s = command_scopes.at(id);
    scopes->allow.insert(scopes->allow.end(), s.allow.begin(), s.allow.end());
    scopes->deny.insert(scopes->deny.end(), s.deny.begin(), s.deny.end());
  }
  if (global != global_scopes.end()) {
    scopes->allow.insert(scopes->allow.end(), global->second.allow.begin(), global->second.allow.end());
    scopes->deny.insert(scopes->deny.end(), global->second.deny.begin(), global->second.deny.end());
  }
  result.scopes = std::move(scopes);
  return result;
}

OJson CommandAuthority::resolved_json() const {
  auto grants_json = [](const std::map<std::string, std::vector<CommandGrant>>& m) {
    OJson out = OJson::object();
    for (const auto& [name, grants] : m) {
      OJson list = OJson::array();
      for (const auto& g : grants) {
        OJson j;
        j["scopeId"] = g.scope_id ? OJson(*g.scope_id) : OJson(nullptr);
        j["windows"] = g.windows;
        j["webviews"] = g.webviews;
        j["origin"] = g.remote.empty() ? OJson("local") : OJson{{"remote", g.remote}};
        list.push_back(std::move(j));
      }
      out[name] = std::move(list);
    }
    return out;
  };
  auto scope_json = [](const CommandScope& s) {
    OJson j;
    j["allow"] = OJson::parse(Json(s.allow).dump());
    j["deny"] = OJson::parse(Json(s.deny).dump());
    return j;
  };
  OJson out;
  out["allowedCommands"] = grants_json(allowed_commands);
  out["deniedCommands"] = grants_json(denied_commands);
  OJson scopes = OJson::object();
  for (const auto& [id, s] : command_scopes) scopes[std::to_string(id)] = scope_json(s);
  out["commandScopes"] = std::move(scopes);
  OJson globals = OJson::object();
  for (const auto& [name, s] : global_scopes) globals[name] = scope_json(s);
  out["globalScopes"] = std::move(globals);
  return out;
}

}  // namespace dk::framework
