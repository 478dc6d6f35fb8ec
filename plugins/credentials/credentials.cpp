#include "plugins/credentials/credentials.hpp"

#include <vector>

#include "framework/app.hpp"
#include "framework/command_table.hpp"

namespace dk::credentials {
namespace {

using framework::answer;
using framework::CommandSpec;
using framework::Dispatch;
using framework::Invocation;
using framework::Reply;

CredentialStore& store_of(Invocation& inv) { return inv.app().state<CredentialState>().store(); }

// All three are ordered: a read that arrives after a write sees it, and writes land in arrival order.
const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "get",
       .params = {{"provider", "string"}},
       .returns = "string | null",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         const auto provider = inv.args().get<std::string>("provider");
         auto found = store_of(inv).get(provider);
         if (!found) return Reply::error(found.error().to_string());
         if (!*found) return nullptr;
         return std::move(**found);
       }},
      {.name = "set",
       .params = {{"provider", "string"}, {"secret", "string"}},
       .returns = "boolean",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         const auto provider = inv.args().get<std::string>("provider");
         const auto secret = inv.args().get<std::string>("secret");
         auto& store = store_of(inv);
         if (auto stored = store.set(provider, secret); !stored) return Reply::error(stored.error().to_string());
         // The page may drop its own copy of a key (in its settings file) only once this is true.
         return store.persistent();
       }},
      {.name = "delete",
       .params = {{"provider", "string"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         const auto provider = inv.args().get<std::string>("provider");
         return answer(store_of(inv).remove(provider));
       }},
  };
  return table;
}

}  // namespace

CredentialStore& CredentialState::store() {
  std::call_once(opened_, [this] { store_ = open_store(); });
  return *store_;
}

framework::Plugin init() {
  return framework::Plugin("credentials")
      .setup([](framework::App& app) { app.manage<CredentialState>(); })
      .commands(commands());
}

framework::OJson make_bindings_builder() { return framework::Bindings("credentials", commands()).build(); }

}  // namespace dk::credentials
