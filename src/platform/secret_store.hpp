#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The desktop's secret store (the Secret Service over D-Bus). An entry is
// addressed by a service name and a user name and holds UTF-8 text. Every
// call blocks until the store answers; failures throw Error with the store's
// own description, which never contains a secret.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The entry's secret, or none when no such entry exists. A locked or
  // unavailable store is a failure, never "none".
  virtual std::optional<std::string> read(std::string_view service, std::string_view user) = 0;
  // Creates the entry or replaces its secret.
  virtual void write(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // Deletes the entry; a missing entry is a failure like any other.
  virtual void remove(std::string_view service, std::string_view user) = 0;
};

// The store of the user's desktop session, through libsecret. Safe to use
// from several threads at once.
SecretStore& system_secret_store();

// The failure text for an entry that does not exist.
inline constexpr std::string_view no_entry_text = "No matching entry found in secure storage.";

}  // namespace platform
