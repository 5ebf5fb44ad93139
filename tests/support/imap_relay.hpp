#pragma once

// A TCP relay on 127.0.0.1 in front of an IMAP server's plain port: it keeps
// the lines the clients send and can hold each line that opens a folder
// (SELECT, EXAMINE) for a while before passing it on, as a server slow to
// open folders would. It works line by line: a literal's lines are kept as
// lines too.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ImapRelay {
 public:
  explicit ImapRelay(std::uint16_t upstream, std::chrono::milliseconds open_delay = std::chrono::milliseconds(0));
  ~ImapRelay();
  ImapRelay(const ImapRelay&) = delete;
  ImapRelay& operator=(const ImapRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // The lines the clients sent so far, all connections together, each
  // without its tag and CRLF ("SELECT \"INBOX\"", "UNSELECT"); a line
  // without a tag (DONE) as it stands.
  std::vector<std::string> commands() const;
  // Of those, the ones that opened a folder.
  std::vector<std::string> opens() const;
  void clear();
  // From now on an APPEND is never passed on, nor anything its client sends
  // after it: the upload stalls as over a connection that stopped moving.
  void stall_appends() { stall_appends_ = true; }
  // From now on an APPEND, and everything its client sends after it, is held
  // until release_appends(), then passed on in order: a server slow to
  // answer. What a client sends after closing its connection is dropped.
  void hold_appends();
  void release_appends();

  // From now on, once a client sends a command that starts with `command`
  // after its tag ("UID COPY", case ignored), nothing more the server sends
  // on that connection reaches the client: the server carries the command
  // out, and its answer comes after any silence bound. What it sent there
  // is kept (withheld()), so a test can wait for the answer.
  void withhold_answers_to(std::string command);
  std::string withheld() const;

  // What the clients send is passed on at this rate, and the relay takes in
  // little more than it passes: a slow uplink. For connections made later.
  void pace(std::size_t bytes_per_second);
  // Once `bytes` of what the clients send have been taken (all
  // connections together, counted from the start), nothing the server sends
  // reaches its client any more: a server that went silent.
  void silence_server_after(std::size_t bytes);
  // Once `bytes` have been taken, nothing more is taken from the
  // clients: an upload that stopped moving.
  void stop_taking_after(std::size_t bytes);
  // How many bytes of what the clients sent the relay took so far.
  std::size_t passed() const { return passed_; }
  // Once `bytes` have been taken (counted from the start, all connections
  // together), nothing more is taken from the connection that reached that
  // count until resume_stalled(): the link of that one connection stops,
  // then moves again. What its client still had queued comes through then,
  // unless the client reset the connection. Other connections, made before
  // or after, go on.
  void stall_after(std::size_t bytes) { stall_at_ = bytes; }
  void resume_stalled() { stall_resumed_ = true; }
  // Whether the server has closed the stalled connection: everything of it
  // that reached the relay was passed on and the server is done with it.
  bool stalled_closed() const { return stalled_closed_; }

 private:
  void accept_loop();
  void delay_opens(int from, int to);
  void answer(int from, int to);
  // Reads at most `size` of what a client sent, within the rate and the
  // stop; 0 at the end.
  std::size_t take(int from, char* into, std::size_t size);

  std::uint16_t upstream_;
  std::chrono::milliseconds open_delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stall_appends_{false};
  std::atomic<std::size_t> rate_{0};
  std::atomic<std::size_t> passed_{0};
  std::atomic<std::size_t> silence_at_{SIZE_MAX};
  std::atomic<std::size_t> stop_at_{SIZE_MAX};
  std::atomic<bool> server_silent_{false};
  std::atomic<std::size_t> stall_at_{SIZE_MAX};
  std::atomic<bool> stall_resumed_{false};
  // The stalled connection's client and server sockets, -1 before.
  std::atomic<int> stalled_client_{-1};
  std::atomic<int> stalled_server_{-1};
  std::atomic<bool> stalled_closed_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> pumps_;
  std::vector<std::string> commands_;
  bool hold_appends_ = false;
  // By the server's socket: the lines held for it.
  std::map<int, std::string> held_;
  std::string withhold_command_;
  // The server sockets whose answers are withheld, and what they sent.
  std::set<int> withholding_;
  std::string withheld_;
};

}  // namespace testing_support
