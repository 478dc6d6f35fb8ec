// The command authority: which plugin commands pages may invoke, from which windows and origins,
// and with which scopes.
//
// The grants are declared once in framework/data/acl.json (permission manifests per plugin and the
// program's capability); `CommandAuthority::from_json` resolves them into one list of grants per
// invoke name, and the built-in authority is that file compiled into the executable.
//
// Thread safety: immutable after construction; `builtin()` is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace dk::framework {

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  // Empty: local (the application's own pages); otherwise a remote URL pattern.
  std::string remote;
};

struct CommandScope {
  std::vector<Json> allow;  // {"path": glob} or {"url": pattern}
  std::vector<Json> deny;
};

// The scopes one admitted call carries: its command scopes followed by the plugin's global scope.
struct CommandScopes {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct Permission {
  std::string id;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
};

struct PermissionSet {
  std::string id;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::string name;
  PermissionSet default_set;  // identifier "default"
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

// The outcome of the check for one call.
struct Admission {
  bool admitted = false;
  std::string error;  // the refusal text when not admitted
  std::shared_ptr<const CommandScopes> scopes;
};

class CommandAuthority {
 public:
  // Resolves the declaration format of framework/data/acl.json. Throws JsonError on a malformed
  // declaration (an unknown permission, a bad reference).
  static CommandAuthority from_json(const Json& declaration);
  // The program's own, from the compiled-in declaration.
  static const CommandAuthority& builtin();
  // The compiled-in declaration text.
  static std::string_view builtin_declaration();

  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<std::uint64_t, CommandScope> command_scopes;
  std::map<std::string, CommandScope> global_scopes;

  std::size_t grant_count() const;

  // Steps 3 to 5 and 7 of admission for a plugin command ("plugin:<plugin>|<command>"): the denied
  // list, the allowed list filtered by origin and window/web-view label, then the scopes that travel
  // with the call. `local` tells whether the calling page is one of the application's own.
  Admission check(std::string_view invoke_name, std::string_view plugin, std::string_view window,
                  std::string_view webview, bool local, std::string_view origin) const;

  // The resolved lists as JSON (for the interface's test host and for inspection).
  OJson resolved_json() const;
};

// Whether a page origin URL is one of the application's own ("dorrinkale://localhost").
bool is_local_origin(std::string_view origin);

// "*" matches any run of characters, "?" one character; used for window and web-view labels.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace dk::framework
