/*
 * Builds what an account connection needs. google_config and account_secret each hold the database
 * lock only for their reads, and account_secret releases it before any await. account_secret then
 * reads the stored value from the secret store and either returns it as a password or turns it
 * into an OAuth access token, reusing the token cache when it can.
 */
#include "app/credentials.hpp"

#include "app/secrets.hpp"
#include "db/accounts_folders.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"
#include "model/text.hpp"

oauth::Config google_config(const AppState& state, const oauth::Endpoints& endpoints) {
  std::optional<std::string> id, secret;
  {
    db::Guard db = db::lock(state);
    id = db::get_setting(*db, "google_client_id");
    secret = db::get_setting(*db, "google_client_secret");
  }
  std::string client_id(model::trim_unicode_space(id.value_or("")));
  if (client_id.empty()) throw Error("Enter your Google client ID in Settings, under Accounts, first.");
  std::string client_secret(model::trim_unicode_space(secret.value_or("")));
  return oauth::Config::google(std::move(client_id), std::move(client_secret), endpoints);
}

asio::awaitable<AccountSecret> account_secret(const AppState& state, std::int64_t account_id,
                                              oauth::Endpoints endpoints, platform::SecretStore& store) {
  std::pair<std::string, AccountSettings> row;
  {
    // The scope ends before the first co_await, so the lock is never held while the coroutine is
    // suspended.
    db::Guard db = db::lock(state);
    row = db::account_settings(*db, account_id);
  }
  auto& [address, settings] = row;

  // For an OAuth account this stored value is the refresh token that the refresh request below
  // sends.
  auto reading = load_password(address, store);
  std::string stored = co_await std::move(reading);
  if (!settings.oauth) co_return AccountSecret{std::move(address), std::move(settings), Secret::password(stored)};

  // A token is reused only when it outlives now by more than 60 seconds: one expiring at exactly
  // now() + 60 is refreshed.
  if (auto cached = state.tokens->find(account_id); cached && cached->expires_at > now() + 60) {
    co_return AccountSecret{std::move(address), std::move(settings), Secret::access_token(cached->access_token)};
  }

  oauth::Config config = google_config(state, endpoints);
  auto refreshing = oauth::token_request(config, oauth::refresh_form(config, stored));
  oauth::Tokens tokens = co_await std::move(refreshing);
  // A new refresh token in the answer is not kept: the stored one stays
  // valid until the user signs in again.
  state.tokens->put(account_id, tokens.access_token, now() + tokens.expires_in);
  co_return AccountSecret{std::move(address), std::move(settings), Secret::access_token(tokens.access_token)};
}
