#pragma once

// A second IMAP session for tests: sets a server up the way a test needs it
// and reads back what an operation left there.

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "imap/session.hpp"

namespace testing_support {

struct ServerMessage {
  std::uint32_t uid = 0;
  std::vector<std::string> flags;
  std::string message_id;
  bool has(const std::string& flag) const;
};

// A small message with the given Message-ID (none when empty).
std::string test_message(const std::string& message_id, const std::string& subject = "Test");

asio::awaitable<void> create_folder(imap::Session& session, std::string path);
asio::awaitable<void> delete_folder(imap::Session& session, std::string path);
// APPEND; the new UID (APPENDUID).
asio::awaitable<std::uint32_t> append_message(imap::Session& session, std::string path, std::string message,
                                              std::string flags = "");
// Every message of the folder by UID, with its flags and Message-ID.
asio::awaitable<std::vector<ServerMessage>> folder_contents(imap::Session& session, std::string path);
asio::awaitable<void> set_flag(imap::Session& session, std::string path, std::uint32_t uid, std::string flag, bool on);

}  // namespace testing_support
