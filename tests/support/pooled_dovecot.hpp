#pragma once

// A throwaway Dovecot behind the session pool of the test's AppState, a
// session of its own to set up the server's side, and messages stored
// locally with their place on the server.

#include <cstdint>
#include <memory>
#include <string>

#include "sync/session_pool.hpp"
#include "platform/runtime.hpp"
#include "support/dovecot.hpp"
#include "support/imap_probe.hpp"
#include "support/one_server_directory.hpp"
#include "support/sync_store_fixture.hpp"

namespace sync_test {

class PooledDovecotTest : public SyncStoreTest {
 protected:
  static void SetUpTestSuite() { server = new testing_support::Dovecot(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  PooledDovecotTest() {
    imap::ConnectOptions options;
    options.tls.ca_file = server->ca_file();
    state.sessions = std::make_shared<sync::SessionPool>(
        std::make_shared<testing_support::OneServerDirectory>(settings, password), options);
    probe = rt.block_on(imap::connect_with(settings, password, options));
  }
  // Pooled sessions belong to the runtime's event loop: closed before it goes.
  ~PooledDovecotTest() override { state.sessions.reset(); }

  // A new folder on the server, synchronised locally (its UIDVALIDITY
  // stored) and still empty in the store.
  struct SyncedFolder {
    std::string path;
    std::int64_t id = 0;
  };
  SyncedFolder synced_folder() {
    static int next = 0;
    const std::string path = "Raw" + std::to_string(++next);
    rt.block_on(testing_support::create_folder(probe, path));
    auto box = rt.block_on([](imap::Session& s, std::string p) -> asio::awaitable<imap::Mailbox> {
      co_return co_await s.select(p);
    }(probe, path));
    return {path, add_synced_folder(path, *box.uid_validity)};
  }

  // A message put on the server by another client, with its header stored
  // locally as the sync stores it.
  std::int64_t appended_message(const SyncedFolder& folder, const std::string& text) {
    Msg m;
    m.uid = rt.block_on(testing_support::append_message(probe, folder.path, text));
    return add_message(account, folder.id, m);
  }

  // A folder on the server with one message, stored locally with its UID.
  std::int64_t stored_message(const std::string& text, std::string* path_out = nullptr) {
    const SyncedFolder folder = synced_folder();
    if (path_out) *path_out = folder.path;
    return appended_message(folder, text);
  }

  static inline testing_support::Dovecot* server = nullptr;
  const ServerSettings settings{"localhost", server->imaps_port(), Security::tls, testing_support::Dovecot::user};
  const Secret password = Secret::password(testing_support::Dovecot::password);
  platform::Runtime rt{2};
  imap::Session probe{nullptr, ""};
};

}  // namespace sync_test
