#pragma once

// Adding an account that signs in with a password, adding a Gmail account
// through Google sign-in in the browser, and removing an account.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "desktop/desktop.hpp"
#include "model/records.hpp"
#include "oauth/oauth.hpp"
#include "platform/secret_store.hpp"
#include "smtp/client.hpp"

inline constexpr std::string_view kGmailSmtpHost = "smtp.gmail.com";

// What the account commands reach outside the store and the session pool.
// The defaults are the program's own; tests put local servers in.
struct AccountServices {
  platform::SecretStore* secrets = &platform::system_secret_store();
  // Trust anchors of the outgoing-server test.
  smtp::ClientOptions smtp;
  oauth::Endpoints google;
  // Google's mail servers (the user name is filled in with the address).
  ServerSettings google_imap{std::string(kGmailImapHost), 993, Security::tls, ""};
  ServerSettings google_smtp{std::string(kGmailSmtpHost), 465, Security::tls, ""};
  oauth::WaitLimits wait;
  // Shows Google's sign-in page; needed by google_sign_in only.
  desktop::Opener* opener = nullptr;
  // "mail-changed" after a removal; none: nothing is sent.
  desktop::Events* events = nullptr;
  // Messages deleted per hold of the database lock when removing: small
  // enough that the page's commands wait tens of milliseconds at most.
  int batch = 500;
  // Called after each batch with the number it deleted, outside the lock
  // (a test seam).
  std::function<void(int)> after_batch;
};

// The address as the account's identity: white space trimmed, lower-cased.
std::string normalised_address(std::string_view typed);

// Proves the IMAP server (and the SMTP server, when given) with the password,
// then stores the password, the account row and the signed-in session, and
// starts the account's sync task. Host names are trimmed once; that text is
// checked, connected to and stored. Nothing is stored when a check fails.
asio::awaitable<Account> add_account(std::shared_ptr<AppState> state, NewAccount form, AccountServices services = {});

// Google sign-in in the user's browser, the code exchange, an XOAUTH2 check
// against Google's IMAP server, then the refresh token in the secret store,
// the account row, the first access token in the cache, the signed-in
// session in the pool and the sync task. When a step after the code exchange
// fails, the new grant is revoked (best effort, never shown).
asio::awaitable<Account> google_sign_in(std::shared_ptr<AppState> state, std::string address,
                                        std::string display_name, AccountServices services = {});

// Ends the account's sync task (it writes nothing more under the id), drops
// its pooled session, revokes a Google grant (best effort), deletes its mail
// in batches (each batch one short hold of the database lock) and then the
// account, forgets its trusted receiving server and cached access token,
// deletes its secret (best effort) and sends "mail-changed". When deleting
// fails, the account stays and its sync task starts again.
asio::awaitable<void> remove_account(std::shared_ptr<AppState> state, std::int64_t id, AccountServices services = {});
