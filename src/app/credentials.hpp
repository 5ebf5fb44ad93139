#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "app/app_state.hpp"
#include "model/records.hpp"
#include "model/secret.hpp"
#include "oauth/oauth.hpp"
#include "platform/secret_store.hpp"

// What connecting to an account's servers needs.
struct AccountSecret {
  std::string address;  // as stored in the account row
  AccountSettings settings;
  Secret secret;
};

// The Google client configuration from the settings `google_client_id` and
// `google_client_secret`, both trimmed, with Google's endpoints (or those
// given). Holds the database lock for the two reads only. Fails with "Enter
// your Google client ID in Settings, under Accounts, first." when the id is
// missing or blank, or with the database's text.
oauth::Config google_config(const AppState& state, const oauth::Endpoints& endpoints = {});

// The account's address, settings and credential. A password account gets
// its stored password. An OAuth account gets its cached access token while
// that is valid for more than another 60 seconds, else a new one from
// Google's token endpoint with the refresh token kept in the secret store;
// the new token goes into `state.tokens`. The secret store is read on every
// call. Failures carry the database's, the store's or Google's text; a failed
// call changes nothing.
asio::awaitable<AccountSecret> account_secret(const AppState& state, std::int64_t account_id,
                                              oauth::Endpoints endpoints = {},
                                              platform::SecretStore& store = platform::system_secret_store());
