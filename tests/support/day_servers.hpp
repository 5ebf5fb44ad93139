#pragma once

// Every server a day with the program needs, started on 127.0.0.1 and filled
// with the day's mail: a throwaway Dovecot, the capturing SMTP server, and
// the HTTPS server that answers (and counts) remote images, tracking links
// and one-click unsubscribe requests.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/day_mail.hpp"
#include "support/dovecot.hpp"
#include "support/fake_smtp.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

struct DayServers {
  DayServers();  // starts everything and fills the mailbox (the same on every run)
  DayServers(const DayServers&) = delete;
  DayServers& operator=(const DayServers&) = delete;

  Dovecot imap;      // Dovecot::user / Dovecot::password
  FakeSmtp smtp;     // capturing; STARTTLS, the same user and password
  HttpsServer web;   // counts every request and every connection
  DayMail mail;      // what the steps look for

  std::size_t web_connections() const { return web.connections(); }

  // What Dovecot holds for the user: the messages of `folder` whose Subject
  // contains `subject`, and their flags ("\Seen \Flagged", without the
  // session's \Recent), one entry each.
  std::size_t count_on_server(const std::string& folder, const std::string& subject);
  std::vector<std::string> flags_on_server(const std::string& folder, const std::string& subject);
  // Polls `done` until it holds; false when the safety bound (60 s) ran out.
  static bool eventually(const std::function<bool()>& done);
  // The certificate authorities of all three servers in one PEM file, for a
  // program that trusts the system's list (SSL_CERT_FILE).
  const std::string& ca_bundle() const { return ca_bundle_; }

 private:
  TempDir dir_;
  std::string ca_bundle_;
};

// The bytes the web server answers for every image: a one-pixel PNG.
const std::string& day_pixel_png();
// The web server's answer for every image: that PNG, as trackers serve
// theirs, never to be cached, so that no cache in the engine hides a second
// fetch of one.
HttpsServer::Reply day_picture_reply();

}  // namespace testing_support
