#pragma once

// A throwaway Dovecot IMAP server on 127.0.0.1 for tests: its own temporary
// folder, a certificate authority made for the run, free ports for implicit
// TLS and for plain/STARTTLS, IDLE, MOVE, UIDPLUS, special-use folders, and
// sign-in by password (LOGIN) or by token (XOAUTH2, the token checked as the
// password). Stopped and removed when the object goes away.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace testing_support {

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

// Runs a command line through the shell; throws with its output on failure.
std::string run_command(const std::string& command);

struct DovecotOptions {
  // Seconds between the "* OK Still here" keepalives during IDLE (0: default).
  int idle_notify_seconds = 0;
  // The capability list to announce instead of Dovecot's own (empty: own).
  std::string capability;
  // Folder names as some servers give them: the user's folders under a prefix
  // such as "INBOX." with "." as the hierarchy separator.
  std::string prefix;
  char separator = '/';
  // Drafts, Sent, Trash, Junk and Archive carry special-use attributes.
  bool special_use = true;
  // A folder (made on start) that can be read but takes nothing in: a move
  // or copy into it is refused with NO [NOPERM], as by a shared folder the
  // user may only read.
  std::string locked_folder;
  // The certificate and key to present, as a path without ".pem" and ".key"
  // (another server's certificates, such as its "expired"); empty: its own
  // "server".
  std::string certificate;
};

// A message as a Maildir holds it.
struct StoredMessage {
  std::string folder;  // "INBOX" or a folder name such as "Archive"
  std::string raw;     // the whole message, LF line ends
  bool seen = false;
  long long time = 0;  // arrival, seconds since 1970
};

class Dovecot {
 public:
  static constexpr const char* user = "test@example.com";
  static constexpr const char* password = "secret-pw";
  // Signs in with a password holding a double quote and a backslash.
  static constexpr const char* quote_user = "quote@example.com";
  static constexpr const char* quote_password = "se\"cr\\et";
  static constexpr const char* oauth_user = "oauth@example.com";
  static constexpr const char* token = "good-token";

  explicit Dovecot(DovecotOptions options = {});
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  std::uint16_t imap_port() const { return imap_port_; }    // plain, STARTTLS offered
  std::uint16_t imaps_port() const { return imaps_port_; }  // implicit TLS
  // The test certificate authority's certificate (PEM); the server's
  // certificate names localhost and 127.0.0.1.
  std::string ca_file() const { return dir_.file("ca.pem"); }
  // A second authority, which signed nothing this server shows.
  std::string other_ca_file() const { return dir_.file("other-ca.pem"); }

  // Writes n messages straight into a folder's Maildir ("INBOX" or a folder
  // name such as "Archive"); each has about header_bytes of header.
  void load_messages(const std::string& user, const std::string& folder, int count, int header_bytes = 1200);
  // Writes whole messages straight into their folders' Maildirs; faster
  // than deliver() for a mailbox of hundreds.
  void store(const std::string& user, const std::vector<StoredMessage>& messages);
  // Appends one message through doveadm (delivered like new mail).
  void deliver(const std::string& user, const std::string& folder, const std::string& message);
  // Ends the user's connections: BYE, then a clean close; returns once the
  // server no longer counts any of them.
  void kick(const std::string& user);
  // doveadm with the server's configuration.
  std::string doveadm(const std::string& arguments);
  // Successful sign-ins of the user so far, from the log.
  // Dovecot writes its log through a separate log process, so a login the
  // client has finished can reach the file a moment later. With `expected`,
  // waits until at least that many logins are logged; without it, signs in
  // once as a user of its own and waits for that line, after which every
  // sign-in finished before the call is in the log.
  int logins(const std::string& user, int expected = -1) const;
  std::string log() const;

 private:
  // The configuration for the ports chosen, and the plain port's greeting,
  // which names this server.
  std::string config(const DovecotOptions& options) const;
  std::string greeting() const;
  // True once this server listens on both ports; false when it ended at
  // start because a port was taken.
  bool wait_until_listening();
  // What Dovecot wrote before its log was open, then the log.
  std::string start_log() const;
  std::string maildir(const std::string& user, const std::string& folder) const;

  TempDir dir_;
  std::uint16_t imap_port_ = 0;
  std::uint16_t imaps_port_ = 0;
  pid_t pid_ = -1;
  int next_file_ = 0;
};

}  // namespace testing_support
