#include "plugins/credentials/store.hpp"

#include <sodium.h>

#include <map>
#include <mutex>

#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::credentials");

namespace dk::credentials {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// The message of a failed Secret Service call (never holds the secret), and frees the error.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(const std::string& provider) override {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "provider", provider.c_str(), nullptr);
    if (error) {
      if (found) secret_password_free(found);
      return std::unexpected(Error{"Failed to read the API key of " + provider + ": " + take_message(error)});
    }
    if (!found) return std::nullopt;
    std::string secret(found);
    secret_password_free(found);  // wipes the service's copy
    return secret;
  }

  Result<void> set(const std::string& provider, const std::string& secret) override {
    GError* error = nullptr;
    const std::string label = "Dorrinkale API key (" + provider + ")";
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                   "provider", provider.c_str(), nullptr);
    if (!stored || error) {
      return std::unexpected(Error{"Failed to store the API key of " + provider + ": " + take_message(error)});
    }
    return {};
  }

  Result<void> remove(const std::string& provider) override {
    GError* error = nullptr;
    // False without an error: there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "provider", provider.c_str(), nullptr);
    if (error) {
      return std::unexpected(Error{"Failed to delete the API key of " + provider + ": " + take_message(error)});
    }
    return {};
  }

  bool persistent() const override { return true; }
};

class MemoryStore final : public CredentialStore {
 public:
  ~MemoryStore() override {
    for (auto& [provider, secret] : secrets_) wipe(secret);
  }

  Result<std::optional<std::string>> get(const std::string& provider) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(provider);
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
  }

  Result<void> set(const std::string& provider, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    auto& slot = secrets_[provider];
    wipe(slot);
    slot = secret;
    return {};
  }

  Result<void> remove(const std::string& provider) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(provider);
    if (it == secrets_.end()) return {};
    wipe(it->second);
    secrets_.erase(it);
    return {};
  }

  bool persistent() const override { return false; }

 private:
  // A replaced or removed key does not linger in freed memory.
  static void wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  }

  std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
};

}  // namespace

const SecretSchema* schema() {
  static const SecretSchema value = {
      "zid.avedozidiri.ApiKey",
      SECRET_SCHEMA_NONE,
      {{"provider", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &value;
}

bool secret_service_on_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    DK_DEBUG("[credentials] no session bus: {}", take_message(error));
    return false;
  }
  auto call = [&](const char* method, GVariant* args, const GVariantType* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  };
  // A running service answers; otherwise the bus may know how to start one, as libsecret would ask
  // it to (the bus refuses to start a name without a service file even when it has an owner).
  bool available = false;
  if (GVariant* owned = call("NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    available = has;
  } else {
    g_clear_error(&error);
  }
  if (!available) {
    if (GVariant* started =
            call("StartServiceByName", g_variant_new("(su)", kSecretsName, 0u), G_VARIANT_TYPE("(u)"))) {
      g_variant_unref(started);
      available = true;
    } else {
      DK_DEBUG("[credentials] no Secret Service: {}", take_message(error));
    }
  }
  g_object_unref(bus);
  return available;
}

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }
std::unique_ptr<CredentialStore> make_memory_store() { return std::make_unique<MemoryStore>(); }

std::unique_ptr<CredentialStore> open_store() {
  if (secret_service_on_bus()) return make_secret_service_store();
  static std::once_flag warned;
  std::call_once(warned, [] {
    DK_WARN(
        "[credentials] no Secret Service on the session bus; API keys are kept in memory only and are lost "
        "when the program ends");
  });
  return make_memory_store();
}

}  // namespace dk::credentials
