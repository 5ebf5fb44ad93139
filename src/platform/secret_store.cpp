/*
 * Implements SecretStore over libsecret's synchronous password calls, matching each item by the
 * two string attributes service and username. Every call first copies its string_view arguments
 * into strings so they are null-terminated. Every GError becomes an Error carrying the library's
 * message or a fixed fallback. system_secret_store hands out one function-local static instance.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <string>

#include "error/error.hpp"

namespace platform {
namespace {

// Items carry two attributes, "service" and "username". The schema name is
// not matched, so items written by earlier installations under another
// schema name are found as long as their attributes agree.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.quillmere.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

[[noreturn]] void fail(GError* error, std::string_view fallback) {
  // An empty fallback, as remove() passes, gives an Error with empty text when the library
  // supplies no message.
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  throw Error(std::move(text));
}

class LibsecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(std::string_view service, std::string_view user) override {
    std::string s(service), u(user);
    GError* error = nullptr;
    // No cancellable is passed. The attributes follow as name, value pairs ended by nullptr.
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "username",
                                               u.c_str(), nullptr);
    if (error) {
      if (value) secret_password_free(value);
      fail(error, "The system keyring could not be read.");
    }
    if (!value) return std::nullopt;
    std::string secret(value);
    secret_password_free(value);  // wipes the library's copy
    return secret;
  }

  void write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::string s(service), u(user), v(secret);
    // This is the label the keyring shows: for user u1 and service mail it reads "u1 (mail)".
    std::string label = u + " (" + s + ")";
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(),
                                             nullptr, &error, "service", s.c_str(), "username", u.c_str(),
                                             nullptr);
    // Zeroes this function's copy of the secret before any throw; the caller's text is left
    // untouched.
    std::fill(v.begin(), v.end(), '\0');
    if (!ok || error) fail(error, "The system keyring did not store the secret.");
  }

  void remove(std::string_view service, std::string_view user) override {
    std::string s(service), u(user);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "username",
                                                  u.c_str(), nullptr);
    if (error) fail(error, "");
    // A false result without an error means no item matched, which is reported with the shared
    // no-entry text.
    if (!removed) throw Error(std::string(no_entry_text));
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace platform
