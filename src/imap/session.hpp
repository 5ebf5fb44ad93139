#pragma once

// The IMAP client: one connection, its command tags, the reading of answers,
// and the session operations the rest of the program uses. A session has one
// holder at a time and is handed on by moving it; dropping it closes the
// connection. No LOGOUT is ever sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "imap/command.hpp"
#include "imap/response.hpp"
#include "platform/connection_errors.hpp"
#include "platform/io_stream.hpp"

namespace platform {
class WakeSignal;
}

namespace imap {

using namespace std::chrono_literals;

// A command's tagged completion.
struct Completion {
  Status status = Status::ok;
  std::optional<std::string> code;
  std::string text;
  // Set by the commands whose answers are their result (UID FETCH, UID
  // SEARCH, LIST) when an answer that came during the command
  // could not be read and was passed over: the result may lack what it
  // said, so the command did not succeed, whatever the server completed.
  std::optional<std::string> unreadable;

  // The completion a tagged answer gave.
  static Completion of(StatusInfo info) {
    return Completion{info.status, std::move(info.code), std::move(info.text), std::nullopt};
  }

  bool ok() const { return status == Status::ok && !unreadable; }
  // A refusal that says the server is busy or limited for now (RFC 5530:
  // UNAVAILABLE, LIMIT, INUSE), not that the command cannot succeed.
  bool passing() const;
  // "no response: code: X, info: Y" / "bad response: ..."; "None" stands for
  // an absent code or text; both cut short as sentences show a server's
  // words (platform::shown_words); "unreadable answer: ..." for an OK with an
  // unreadable answer (the connection is fine: it is not "parse: ...").
  std::string describe() const;
};

struct ClientOptions {
  Limits limits;
  // Longest silence of the server while an answer is awaited, and longest
  // time without progress while sending: each piece of a long upload must
  // leave within it, and the wait for the answer starts when the last byte
  // has left.
  std::chrono::steady_clock::duration inactivity = 120s;
  // Most bytes the client takes from the server, all its answers together,
  // until Client::lift_opening_bounds (none: no such bound); the words of a
  // status answer that are dropped as they arrive (Framer) are not taken.
  // While it holds, no literal may be longer either: a server that has not
  // yet let the user in gets no room for data.
  std::optional<std::size_t> before_sign_in;
};

// The server sent more than the client takes at that point. The message is
// "io: the server sent " followed by sent().
class Overrun : public Error {
 public:
  explicit Overrun(std::string sent) : Error("io: the server sent " + sent), sent_(std::move(sent)) {}
  // What it sent, in words: "more than 256 kB before the sign-in", "a
  // capability list of more than 64 kB".
  const std::string& sent() const { return sent_; }

 private:
  std::string sent_;
};

// The protocol engine over one stream. Every failure is thrown as Error with
// the client's texts: "io: ..." (Overrun among them), "parse: ...",
// "validate: ...", "connection lost" (clean end between answers while a
// command was pending), "io: bytes remaining in stream" (end in the middle
// of an answer). An untagged answer that cannot be read is handed on as
// Unreadable and the session goes on; a tagged one, or a continuation
// request, ends it ("parse: ...").
class Client {
 public:
  explicit Client(std::unique_ptr<platform::IoStream> stream, ClientOptions options = {});
  ~Client();

  using Handler = std::function<void(Response&)>;

  // Reads one answer; none when the connection ended cleanly before it.
  asio::awaitable<std::optional<Response>> read_response();
  // Sends a command (with its literals) and reads answers until its tagged
  // completion, handing every untagged answer to the handler.
  asio::awaitable<Completion> run(const Command& command, const Handler& handler);
  // A fresh tag and the line "TAG text\r\n" written; returns the tag.
  asio::awaitable<std::string> send_tagged(std::string_view text);
  asio::awaitable<void> send_line(std::string_view line);
  // Reads until the completion of the tag; an error for a clean end.
  asio::awaitable<Completion> finish(const std::string& tag, const Handler& handler);

  // Whether bytes the server sent are waiting unread.
  bool has_buffered() const { return end_ > begin_; }
  // The silence and progress bound for what follows, such as one upload
  // after a sign-in made under the usual bound.
  void set_inactivity(std::chrono::steady_clock::duration bound) { options_.inactivity = bound; }
  // The sign-in succeeded: ClientOptions::before_sign_in no longer holds.
  void lift_opening_bounds();
  // Bytes taken from the server so far (ClientOptions::before_sign_in).
  std::size_t accepted() const { return accepted_; }
  // The failure for which the client closed the connection itself, if it
  // did, or the server's last refusal or goodbye when the server ended it
  // (reset, or a clean close right after them); later uses only say
  // "connection lost".
  const std::optional<std::string>& ended_by() const { return ended_by_; }
  // Takes the stream out, for an upgrade to TLS.
  std::unique_ptr<platform::IoStream> release_stream() { return std::move(stream_); }

  // What ended an IDLE wait.
  enum class WaitEnd { news, woken, limit };
  // Reads answers until one counts as news, the signal is woken, or the limit
  // passes; the read in flight is never lost.
  asio::awaitable<WaitEnd> wait_for_news(platform::WakeSignal* wake, std::chrono::steady_clock::duration limit,
                                          const Handler& handler);

  // Text of a BYE seen from the server, if any.
  const std::optional<std::string>& bye() const { return bye_; }

  // For an answer that cannot be passed over or does not fit the command: closes
  // the connection, so every later read or command fails with "connection
  // lost", and throws Error("parse: " + what).
  [[noreturn]] void out_of_step(const std::string& what);

 private:
  // Closes the connection: a command whose answer did not come in time, or
  // whose line did not go out whole, leaves it out of step with the server.
  // The connection is aborted, so nothing still queued can reach the server
  // and complete a command given up.
  void close();
  // close(), then throws Error(failure), which ended_by() keeps.
  [[noreturn]] void end_with(std::string failure);
  // The same for a server that sent more than the client takes.
  [[noreturn]] void overrun(std::string sent);
  std::string opening_overrun() const;
  void make_room();
  asio::awaitable<bool> fill();  // false at a clean end
  // Writes the line, as long as it keeps leaving; the failure's text if it
  // could not go out whole. The connection is left as it is.
  asio::awaitable<std::optional<std::string>> try_send(std::string_view line);
  // Waits until what was sent has left, as long as it keeps leaving; the
  // failure's text if it stopped.
  asio::awaitable<std::optional<std::string>> try_wait_sent();
  // The command `tag` could not be sent whole (`failure`). The server may
  // have refused it while it was being sent and then closed: what it had
  // already sent is read, within a short bound, and its completion of the
  // command is returned. Without one, ends with the failure. The connection
  // is closed either way.
  asio::awaitable<Completion> refused_instead(const std::string& failure, const std::string& tag,
                                              const Handler& handler);
  std::string nothing_sent() const;
  std::optional<Response> take_buffered();
  void note(const Response& response);
  // Sends the command's parts and reads until its completion (run()).
  asio::awaitable<Completion> exchange(const std::vector<Command::Part>& parts, const std::string& tag,
                                       const Handler& handler);
  // The server ended the connection (reset, broken pipe): closes it and
  // throws Error(failure); ended_by() keeps what the server said last when
  // that was a refusal or a goodbye, the reason the end only follows from.
  [[noreturn]] void lost(std::string failure);
  // When the server's last words were a BYE: closes the connection and
  // gives them as a refusal, which ended_by() keeps.
  std::optional<Completion> goodbye();

  std::unique_ptr<platform::IoStream> stream_;
  ClientOptions options_;
  Framer framer_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  unsigned next_tag_ = 0;
  std::optional<std::string> bye_;
  std::optional<std::string> ended_by_;
  // The last answer read, when it was a tagged NO or BAD, or a BYE (as a
  // NO, `last_was_bye`): a server that refuses and then closes has said
  // why; any other answer after it clears it.
  std::optional<Completion> last_words_;
  bool last_was_bye_ = false;
  // Bytes of a command were written and its completion has not come: the
  // server may still be taking them.
  bool in_flight_ = false;
  std::size_t accepted_ = 0;
};

// State of a selected mailbox as the SELECT answers told it.
struct Mailbox {
  std::uint32_t exists = 0;
  bool exists_known = false;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint64_t> highest_modseq;
  bool read_only = false;
};

struct Listed {
  std::vector<ListEntry> folders;
  // The LIST entries that could not be read, each as the server sent it.
  std::vector<std::string> unreadable;
  Completion completion;
};

struct Searched {
  std::vector<std::uint32_t> uids;
  Completion completion;
};

struct StatusResult {
  std::optional<MailboxStatus> status;  // none when the server sent none for the folder
  Completion completion;
};

struct CapabilityList {
  std::vector<std::string> names;
  Completion completion;
  bool has(std::string_view name) const;
};

// Whether a UID lies in an IMAP sequence set ("1,5:7,9:*"). Throws
// ValidationError for a malformed set.
class UidSet {
 public:
  explicit UidSet(std::string_view set);
  bool contains(std::uint32_t uid) const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
};

class Session {
 public:
  Session(std::unique_ptr<Client> client, std::string owner, platform::ServerAddress server = {});
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Who this session signed in as, and where: "user@host:port".
  const std::string& owner() const { return owner_; }
  // The server, as the user knows it, for the sentences of a failure.
  const platform::ServerAddress& server() const { return server_; }
  // The silence and progress bound from now on (Client::set_inactivity).
  void set_inactivity(std::chrono::steady_clock::duration bound) { client_->set_inactivity(bound); }
  // What made the client close the connection, if it did (Client::ended_by).
  const std::optional<std::string>& ended_by() const { return client_->ended_by(); }

  // SELECT: NO, BAD and a connection end are errors.
  asio::awaitable<Mailbox> select(std::string_view path);
  // UID FETCH, each answer for an asked UID handed over as it arrives;
  // answers for other UIDs or without one are set aside. A NO or BAD
  // completion is returned, a connection end is an error.
  asio::awaitable<Completion> uid_fetch(std::string_view set, std::string_view query,
                                        const std::function<void(Fetch&&)>& each);
  // UID SEARCH with criteria built by the caller (Command("UID SEARCH")...).
  asio::awaitable<Searched> uid_search(const Command& criteria);
  // UID STORE set +FLAGS.SILENT (flags) or -FLAGS.SILENT.
  asio::awaitable<Completion> uid_store(std::string_view set, bool add, std::string_view flags);
  // UID MOVE / UID COPY / UID EXPUNGE: NO and BAD are errors. The completion
  // is returned for its COPYUID code (RFC 4315), untagged for MOVE.
  asio::awaitable<Completion> uid_move(std::string_view set, std::string_view mailbox);
  asio::awaitable<Completion> uid_copy(std::string_view set, std::string_view mailbox);
  asio::awaitable<Completion> uid_expunge(std::string_view set);
  asio::awaitable<Completion> expunge();
  // APPEND mailbox (flags) {n}: NO and BAD are errors.
  asio::awaitable<Completion> append(std::string_view mailbox, std::string_view flags, std::string_view message);
  // LIST "" *
  asio::awaitable<Listed> list();
  // STATUS path (items), items such as "MESSAGES UIDNEXT"; a NO or BAD
  // completion is returned, a connection end is an error.
  asio::awaitable<StatusResult> status(std::string_view path, std::string_view items);
  asio::awaitable<CapabilityList> capability();
  // Whether the server announces the capability (RFC 3501 7.2.1), asked once
  // per session; a refused CAPABILITY is an error.
  asio::awaitable<bool> supports(std::string_view name);
  // IDLE until news (EXISTS, EXPUNGE, RECENT or FETCH), a wake or the limit,
  // then DONE; a NO or BAD completion is an error.
  asio::awaitable<Client::WaitEnd> idle(platform::WakeSignal* wake, std::chrono::steady_clock::duration limit);

  // Whether a UID STORE was sent since the folder was selected.
  bool stored_flags() const { return stored_flags_; }
  // Leaves the selected folder without expunging anything: UNSELECT where
  // the server offers it (RFC 3691), else EXAMINE of the same folder, never
  // CLOSE. Some servers publish flag changes to other sessions only then.
  asio::awaitable<void> leave();

  // Any command, for what the list above does not cover.
  asio::awaitable<Completion> run(const Command& command, const Client::Handler& handler);

  // The mailbox selected last, and what the server said about it since.
  const std::optional<std::string>& selected() const { return selected_; }
  const Mailbox& mailbox() const { return mailbox_; }

 private:
  void track(Response& response);
  asio::awaitable<Completion> required(const Command& command);
  // run() for a command whose untagged answers (of the word `result`) are
  // its result: one of them passed over as unreadable, or one whose word
  // could not be read, makes the completion unreadable. Other answers that
  // cannot be read (a status line) take nothing from the result.
  asio::awaitable<Completion> run_whole(const Command& command, std::string_view result,
                                        const Client::Handler& handler);

  std::unique_ptr<Client> client_;
  std::string owner_;
  platform::ServerAddress server_;
  std::optional<std::string> selected_;
  Mailbox mailbox_;
  bool stored_flags_ = false;
  std::optional<CapabilityList> capabilities_;
};

// Throws Error(completion.describe()) unless the completion is OK.
void expect_ok(const Completion& completion);

// Whether the text is a refusal as `describe` wrote it (a NO or BAD
// completion), not a connection that failed.
bool is_refusal(std::string_view client_text);

// A refusal's text as `describe` wrote it, for the user: the server's own
// words with their response code, `the server said "[NONEXISTENT] Mailbox
// does not exist."`; any other text as it is.
std::string in_plain_words(std::string_view client_text);

}  // namespace imap
