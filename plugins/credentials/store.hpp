// Where the proofreading API keys live: one secret per provider type ("OpenAI", "Anthropic", ...).
//
// On a desktop with a Secret Service (GNOME Keyring, KWallet, KeePassXC) on the session bus, each key
// is an item of the default collection, found by the attributes of `schema()`; the service keeps it
// encrypted at rest. Without one, keys are held in this process's memory only and are gone when it
// ends: nothing is ever written to a file, and `open_store` logs one warning for the process.
//
// Thread safety: a store may be used from any thread. The memory store guards its map with a lock;
// the Secret Service calls block on the bus (up to the service's own time limits) and keep no state
// of ours. Ordering of calls is the caller's: the plugin runs them one at a time in arrival order.
#pragma once

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

#include "plugins/credentials/error.hpp"

namespace dk::credentials {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret filed under `provider`, or empty when there is none.
  virtual Result<std::optional<std::string>> get(const std::string& provider) = 0;
  // Files `secret` under `provider`, replacing what was there.
  virtual Result<void> set(const std::string& provider, const std::string& secret) = 0;
  // Removes the entry of `provider`; removing an absent entry succeeds.
  virtual Result<void> remove(const std::string& provider) = 0;
  // True for the Secret Service, false for the in-memory stand-in.
  virtual bool persistent() const = 0;
};

// The schema of the items: name "zid.avedozidiri.ApiKey", one string attribute "provider".
const SecretSchema* schema();

// Whether a Secret Service owns its name on the session bus, or can be started there.
bool secret_service_on_bus();

// The Secret Service store when the bus has one; otherwise the in-memory store, after a warning
// that is logged once per process.
std::unique_ptr<CredentialStore> open_store();

std::unique_ptr<CredentialStore> make_secret_service_store();
std::unique_ptr<CredentialStore> make_memory_store();

}  // namespace dk::credentials
