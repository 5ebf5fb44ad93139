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

  // A folder on the server with one message, stored locally with its UID.
  std::int64_t stored_message(const std::string& text, std::string* path_out = nullptr) {
    static int next = 0;
    const std::string path = "Raw" + std::to_string(++next);
    rt.block_on(testing_support::create_folder(probe, path));
    const std::uint32_t uid = rt.block_on(testing_support::append_message(probe, path, text));
    auto box = rt.block_on([](imap::Session& s, std::string p) -> asio::awaitable<imap::Mailbox> {
      co_return co_await s.select(p);
    }(probe, path));
    Msg m;
    m.uid = uid;
    if (path_out) *path_out = path;
    return add_message(account, add_synced_folder(path, *box.uid_validity), m);
  }

  static inline testing_support::Dovecot* server = nullptr;
  const ServerSettings settings{"localhost", server->imaps_port(), Security::tls, testing_support::Dovecot::user};
  const Secret password = Secret::password(testing_support::Dovecot::password);
  platform::Runtime rt{2};
  imap::Session probe{nullptr, ""};
};

}  // namespace sync_test
