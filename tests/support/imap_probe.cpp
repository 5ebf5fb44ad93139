/*
 * Helpers that let a test set up an IMAP server and read back its state over a session of its own.
 * Folder changes and flag changes each send one command and throw through imap::expect_ok unless
 * the server answers OK. Reads go through SELECT and then FETCH or UID STORE, so each call leaves
 * `path` as the session's selected folder, and the next call may select another one.
 */
#include "support/imap_probe.hpp"

#include <stdexcept>

#include "imap/command.hpp"
#include "imap/fetch.hpp"
#include "imap/uidplus.hpp"
#include "model/text.hpp"

namespace testing_support {

// Matches any entry of the fetched flags through model::ascii_iequals; an empty flag list gives
// false.
bool ServerMessage::has(const std::string& flag) const {
  for (const auto& f : flags) {
    if (model::ascii_iequals(f, flag)) return true;
  }
  return false;
}

// Header lines end in CRLF and a blank line separates them from the one-line body; the Message-ID
// line is left out when `message_id` is empty.
std::string test_message(const std::string& message_id, const std::string& subject) {
  std::string text = "From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: " + subject +
                     "\r\nDate: Mon, 14 Dec 2026 06:00:00 +0000\r\n";
  if (!message_id.empty()) text += "Message-ID: " + message_id + "\r\n";
  return text + "\r\nHello.\r\n";
}

asio::awaitable<void> create_folder(imap::Session& session, std::string path) {
  imap::Command command("CREATE");
  command.string(path, "the folder name");
  imap::expect_ok(co_await session.run(command, nullptr));
}

asio::awaitable<void> delete_folder(imap::Session& session, std::string path) {
  // Dovecot ends a session whose selected folder is deleted.
  co_await session.select("INBOX");
  imap::Command command("DELETE");
  command.string(path, "the folder name");
  imap::expect_ok(co_await session.run(command, nullptr));
}

asio::awaitable<std::uint32_t> append_message(imap::Session& session, std::string path, std::string message,
                                              std::string flags) {
  // The UID comes from the APPENDUID response code of the tagged completion, which only servers
  // with UIDPLUS send.
  imap::Completion done = co_await session.append(path, flags, message);
  auto appended = imap::append_uid(done.code);
  if (!appended) throw std::runtime_error("the server gave no APPENDUID");
  co_return appended->uid;
}

asio::awaitable<std::vector<ServerMessage>> folder_contents(imap::Session& session, std::string path) {
  imap::Mailbox mailbox = co_await session.select(path);
  std::vector<ServerMessage> out;
  // An empty folder returns an empty list without sending FETCH 1:*.
  if (mailbox.exists == 0) co_return out;
  // BODY.PEEK fetches only the Message-ID header without setting \Seen, so reading the folder
  // leaves flags as the test set them.
  imap::Fetched fetched = co_await imap::fetch(session, "1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
  imap::expect_ok(fetched.completion);
  for (const auto& f : fetched.messages) {
    ServerMessage m;
    // UID was asked for in the FETCH, so every returned message is taken to carry one.
    m.uid = *f.uid;
    if (f.flags) m.flags = *f.flags;
    if (auto* header = f.section("HEADER.FIELDS (MESSAGE-ID)"); header && header->data) {
      auto colon = header->data->find(':');
      if (colon != std::string::npos) {
        // For "Message-ID: <a@b>\r\n\r\n" this keeps everything after the first colon, and the
        // trim below leaves "<a@b>"; a missing or blank header leaves message_id empty.
        std::string value = header->data->substr(colon + 1);
        auto first = value.find_first_not_of(" \t\r\n");
        auto last = value.find_last_not_of(" \t\r\n");
        if (first != std::string::npos) m.message_id = value.substr(first, last - first + 1);
      }
    }
    out.push_back(std::move(m));
  }
  co_return out;
}

asio::awaitable<void> set_flag(imap::Session& session, std::string path, std::uint32_t uid, std::string flag, bool on) {
  // UID STORE acts on the selected folder, so the folder is selected first; `on` decides whether
  // the flag is added or removed.
  co_await session.select(path);
  const std::string set = std::to_string(uid);
  imap::expect_ok(co_await session.uid_store(set, on, flag));
}

}  // namespace testing_support
