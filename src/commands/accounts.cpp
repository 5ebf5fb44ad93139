#include "commands/accounts.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <asio/execution/context.hpp>
#include <asio/this_coro.hpp>

#include "app/credentials.hpp"
#include "app/secrets.hpp"
#include "db/accounts_folders.hpp"
#include "error/error.hpp"
#include "imap/connect.hpp"
#include "model/text.hpp"
#include "platform/connection_errors.hpp"
#include "platform/offload.hpp"
#include "platform/run_to_end.hpp"
#include "platform/runtime.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

namespace {

void require_engine(const AppState& state) {
  if (!state.sessions || !state.engine)
    throw Error("The application is still starting; accounts cannot be added yet.");
}

void refuse_duplicate(const AppState& state, const std::string& address) {
  std::vector<Account> accounts;
  {
    db::Guard db = db::lock(state);
    accounts = db::list_accounts(*db);
  }
  for (const Account& account : accounts)
    if (account.address == address) throw Error("That account is already added.");
}

// The host as it is connected to, checked and stored: a space typed around
// a host name would otherwise make the checks (which trim) and the
// connection (which does not) disagree.
ServerSettings with_trimmed_host(ServerSettings settings) {
  settings.host = std::string(model::trim_unicode_space(settings.host));
  return settings;
}

// Signs in to the outgoing server and asks it for NOOP.
asio::awaitable<void> check_outgoing(ServerSettings settings, Secret secret, smtp::ClientOptions options) {
  // A refusal of the settings themselves (no encryption to another
  // computer) is shown as it is.
  const smtp::Client client = smtp::transport(settings, secret, std::move(options));
  bool answered = false;
  try {
    auto testing = client.test();
    answered = co_await std::move(testing);
  } catch (const Error&) {
    // The client's sentence names the outgoing server and says what failed:
    // the sign-in, the encryption, the connection or the server's answers.
    throw;
  } catch (const std::exception& e) {
    throw Error(platform::connection_broke({platform::ServerRole::outgoing, settings.host, settings.port}, e.what()));
  }
  if (!answered) throw Error("The outgoing server " + settings.host + " did not respond.");
}

std::int64_t insert(const AppState& state, const std::string& address, const std::string& display_name,
                    const std::string& kind, const AccountSettings& settings) {
  db::Guard db = db::lock(state);
  return db::insert_account(*db, address, display_name, kind, settings);
}

// Whether the caller runs on a loop that lives as long as the program: the
// engine's, or the command loop of the page's asynchronous commands. A
// connection made on another (a private loop that ends with its call) must
// not outlive that loop in the pool.
bool on_lasting_loop(const asio::any_io_executor& current, const asio::any_io_executor& engine) {
  const asio::execution_context& context = asio::query(current, asio::execution::context);
  return &context == &asio::query(engine, asio::execution::context) || &context == &platform::command_loop();
}

// Hands the signed-in session of the check to the pool and starts the task.
asio::awaitable<void> start_account(std::shared_ptr<AppState> state, std::int64_t id, imap::Session session) {
  // The pool closes a session that signs in as someone else than the id's
  // last owner (an id handed out again after a removal); this session is
  // the id's owner from now on.
  state->sessions->opened(id, session.owner());
  const asio::any_io_executor current = co_await asio::this_coro::executor;
  if (on_lasting_loop(current, state->engine->executor)) {
    auto returning = sync::return_session(*state, id, std::move(session));
    co_await std::move(returning);
  }
  // Otherwise the session closes here; the first command that needs one
  // opens its own.
  sync::spawn_account(state, id);
}

// Takes the account's wake-up signal out and wakes it: the task no longer
// owns the id, so it ends at its next step and writes nothing more under it.
bool stop_task(AppState& state, std::int64_t id) {
  std::shared_ptr<platform::WakeSignal> signal;
  {
    std::lock_guard lock(state.wakers->mutex);
    auto it = state.wakers->signals.find(id);
    if (it == state.wakers->signals.end()) return false;
    signal = std::move(it->second);
    state.wakers->signals.erase(it);
  }
  signal->wake();
  return true;
}

constexpr auto pause_between_batches = std::chrono::milliseconds(5);

// Deletes the account's mail in batches, each under its own hold of the
// lock, then the account. Runs on the blocking threads.
void delete_in_batches(db::Shared& shared, std::int64_t id, int batch, const std::function<void(int)>& after_batch) {
  while (true) {
    int deleted = 0;
    {
      db::Guard db = db::lock(shared);
      deleted = db::delete_account_messages(*db, id, batch);
    }
    if (after_batch) after_batch(deleted);
    if (deleted == 0) break;
    // A mutex is not fair: taken again at once, it could go to this loop
    // batch after batch while a command on the main thread waits for it.
    std::this_thread::sleep_for(pause_between_batches);
  }
  db::Guard db = db::lock(shared);
  db::delete_account(*db, id);
}

}  // namespace

std::string normalised_address(std::string_view typed) {
  return model::unicode_lower(model::trim_unicode_space(typed));
}

asio::awaitable<Account> add_account(std::shared_ptr<AppState> state, NewAccount form, AccountServices services) {
  const std::string address = normalised_address(form.address);
  if (address.find('@') == std::string::npos) throw Error("Enter a full email address.");
  require_engine(*state);
  refuse_duplicate(*state, address);
  if (!form.imap) throw Error("Enter the incoming mail server.");

  AccountSettings settings;
  settings.imap = with_trimmed_host(*form.imap);
  if (form.smtp) settings.smtp = with_trimmed_host(*form.smtp);
  const Secret secret = Secret::password(form.password);

  auto opening = imap::connect_with(*settings.imap, secret, state->sessions->options());
  imap::Session session = co_await std::move(opening);
  if (settings.smtp) {
    // The session is dropped (its connection closed) when this fails.
    auto checking = check_outgoing(*settings.smtp, secret, services.smtp);
    co_await std::move(checking);
  }

  // Another addition may have added the address during the checks; its
  // password must not be replaced.
  refuse_duplicate(*state, address);
  auto saving = save_password(address, form.password, *services.secrets);
  co_await std::move(saving);
  const std::string display_name(model::trim_unicode_space(form.display_name));
  const std::string kind = settings.is_gmail() ? "gmail" : "imap";
  const std::int64_t id = insert(*state, address, display_name, kind, settings);
  // A token cached under an earlier account of this id must not be used.
  state->tokens->erase(id);
  co_await start_account(state, id, std::move(session));
  co_return Account{id, address, display_name, kind, std::nullopt};
}

namespace {

// The steps after the code exchange: what fails here leaves a live grant
// at Google, which the caller revokes.
asio::awaitable<imap::Session> prove_token(const AppState& state, ServerSettings imap_settings,
                                           oauth::Tokens tokens, std::string address,
                                           platform::SecretStore& secrets) {
  if (!tokens.refresh_token) {
    throw Error(
        "Google did not return a refresh token. Remove Quillmere under \"Third-party access\" in your Google "
        "account and try again.");
  }
  const Secret secret = Secret::access_token(tokens.access_token);
  auto opening = imap::connect_with(imap_settings, secret, state.sessions->options());
  imap::Session session = co_await std::move(opening);
  // As when adding with a password: the address may have been added meanwhile.
  refuse_duplicate(state, address);
  auto saving = save_password(address, *tokens.refresh_token, secrets);
  co_await std::move(saving);
  co_return session;
}

}  // namespace

asio::awaitable<Account> google_sign_in(std::shared_ptr<AppState> state, std::string typed_address,
                                        std::string typed_display_name, AccountServices services) {
  const std::string address = normalised_address(typed_address);
  if (address.find('@') == std::string::npos) throw Error("Enter your full Gmail address.");
  require_engine(*state);
  refuse_duplicate(*state, address);
  if (!services.opener) throw Error("The application is still starting; accounts cannot be added yet.");
  const oauth::Config config = google_config(*state, services.google);

  std::string code, verifier, redirect;
  {
    oauth::Listener listener;
    redirect = oauth::redirect_address(listener.port());
    verifier = oauth::random_token();
    const std::string expected_state = oauth::random_token();
    const std::string url =
        oauth::authorize_url(config, redirect, oauth::challenge_for(verifier), expected_state, address);
    try {
      services.opener->open_uri(url);
    } catch (const Error& e) {
      throw Error("Could not open the browser: " + e.message());
    }
    auto waiting = oauth::wait_for_code(listener, expected_state, services.wait);
    code = co_await std::move(waiting);
  }  // the listener is closed here, whatever the wait's outcome

  auto exchanging = oauth::token_request(config, oauth::exchange_form(config, code, verifier, redirect));
  oauth::Tokens tokens = co_await std::move(exchanging);

  ServerSettings imap_settings = services.google_imap;
  imap_settings.username = address;
  ServerSettings smtp_settings = services.google_smtp;
  smtp_settings.username = address;
  const std::string display_name(model::trim_unicode_space(typed_display_name));

  std::optional<std::string> failure;
  std::optional<imap::Session> session;
  std::int64_t id = 0;
  try {
    auto proving = prove_token(*state, imap_settings, tokens, address, *services.secrets);
    imap::Session proven = co_await std::move(proving);
    session.emplace(std::move(proven));
    AccountSettings settings;
    settings.imap = imap_settings;
    settings.smtp = smtp_settings;
    settings.oauth = true;
    id = insert(*state, address, display_name, "gmail", settings);
  } catch (const Error& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    session.reset();
    // The grant is of no use to anyone now; without a refresh token the
    // access token is what can be revoked.
    auto revoking = oauth::revoke_quietly(tokens.refresh_token.value_or(tokens.access_token), services.google);
    co_await std::move(revoking);
    throw Error(*failure);
  }

  state->tokens->put(id, tokens.access_token, now() + tokens.expires_in);
  co_await start_account(state, id, std::move(*session));
  co_return Account{id, address, display_name, "gmail", std::nullopt};
}

asio::awaitable<void> remove_account(std::shared_ptr<AppState> state, std::int64_t id, AccountServices services) {
  std::string address;
  AccountSettings settings;
  {
    db::Guard db = db::lock(*state);
    address = db::account_identity(*db, id).address;
  }
  {
    db::Guard db = db::lock(*state);
    settings = db::account_settings(*db, id).second;
  }

  // First the task: from here on it writes nothing under the id, even when
  // the id is handed out again before it notices.
  const bool had_task = stop_task(*state, id);
  if (state->sessions) state->sessions->remove(id);

  if (settings.oauth) {
    std::optional<std::string> refresh_token;
    try {
      auto reading = load_password(address, *services.secrets);
      refresh_token = co_await std::move(reading);
    } catch (const std::exception&) {
      // Without the secret there is nothing to revoke.
    }
    if (refresh_token) {
      auto revoking = oauth::revoke_quietly(*refresh_token, services.google);
      co_await std::move(revoking);
    }
  }

  std::optional<std::string> failure;
  try {
    auto deleting = platform::offload([db = state->db, id, batch = services.batch, after = services.after_batch] {
      delete_in_batches(*db, id, batch, after);
    });
    co_await std::move(deleting);
  } catch (const Error& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    // The account is still there with part of its mail: it goes on syncing
    // until the removal is repeated.
    if (had_task && state->engine) sync::spawn_account(state, id);
    throw Error(*failure);
  }

  state->tokens->erase(id);
  try {
    auto deleting = delete_password(address, *services.secrets);
    co_await std::move(deleting);
  } catch (const std::exception&) {
    // A secret the store keeps is of no use without its account.
  }
  if (services.events) services.events->mail_changed(id);
}
