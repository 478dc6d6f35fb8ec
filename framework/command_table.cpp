#include "framework/command_table.hpp"

#include <cctype>

namespace dk::framework {
namespace {

OJson named_type(const char* name, const Doc& doc, const char* members_key, const std::vector<Member>& members) {
  OJson entry = {{"name", name}};
  doc.write_to(entry);
  OJson list = OJson::array();
  for (const Member& m : members) {
    OJson member = {{"name", m.name}, {"type", m.type}};
    m.doc.write_to(member);
    list.push_back(std::move(member));
  }
  entry[members_key] = std::move(list);
  return entry;
}

}  // namespace

Doc::Doc(std::initializer_list<const char*> lines) : value_(OJson::array()) {
  for (const char* line : lines) value_->push_back(line);
}

void Doc::write_to(OJson& entry) const {
  if (value_) entry["doc"] = *value_;
}

OJson record_type(const char* name, const Doc& doc, const std::vector<Member>& fields) {
  return named_type(name, doc, "fields", fields);
}

OJson variant_type(const char* name, const Doc& doc, const std::vector<Member>& variants) {
  return named_type(name, doc, "variants", variants);
}

Bindings::Bindings(std::string plugin, const std::vector<CommandSpec>& commands) : plugin_(std::move(plugin)) {
  for (const CommandSpec& c : commands) {
    OJson params = OJson::array();
    for (const Param& p : c.params) params.push_back(OJson{{"name", p.name}, {"type", p.type}});
    OJson entry = {{"name", c.name}, {"async", c.dispatch != Dispatch::Inline}, {"params", std::move(params)}};
    c.doc.write_to(entry);
    entry["returns"] = c.returns;
    commands_.push_back(std::move(entry));
  }
}

Bindings& Bindings::type(OJson entry) {
  types_.push_back(std::move(entry));
  return *this;
}

Bindings& Bindings::event(const char* name, const char* payload) {
  std::string key = payload;
  if (!key.empty()) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  events_.push_back(OJson{{"name", name}, {"key", std::move(key)}, {"payload", payload}});
  return *this;
}

OJson Bindings::build() const {
  OJson out = {{"plugin", plugin_}, {"commands", commands_}, {"types", types_}};
  if (!events_.empty()) out["events"] = events_;
  return out;
}

Plugin& Plugin::commands(const std::vector<CommandSpec>& table) {
  for (const CommandSpec& c : table) {
    if (c.dispatch == Dispatch::Inline) {
      cmd_inline(c.name, c.handler);
    } else if (c.dispatch == Dispatch::Ordered) {
      cmd_ordered(c.name, c.handler);
    } else {
      cmd(c.name, c.handler);
    }
  }
  return *this;
}

}  // namespace dk::framework
