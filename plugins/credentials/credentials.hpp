// The program's credential store: one secret per proofreading provider type, for the settings store
// of the interface, which keeps the API keys out of its settings file.
//
//   "plugin:credentials|get"    {provider}          → the secret, or null when there is none
//   "plugin:credentials|set"    {provider, secret}  → true when the key outlives the program (a
//                                                     keyring took it), false when it is held in
//                                                     this process's memory only
//   "plugin:credentials|delete" {provider}          → null
//
// A failure answers its text. The three commands run one at a time in the order they arrived, so of
// two quick writes for one provider the later one stays. Where the secrets live is store.hpp's.
#pragma once

#include <memory>
#include <mutex>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "plugins/credentials/store.hpp"

namespace dk::credentials {

// Managed state: the store, opened at the first command (so that a program that never touches a key
// never wakes the Secret Service).
class CredentialState {
 public:
  CredentialStore& store();

 private:
  std::once_flag opened_;
  std::unique_ptr<CredentialStore> store_;
};

framework::Plugin init();

framework::OJson make_bindings_builder();

}  // namespace dk::credentials
