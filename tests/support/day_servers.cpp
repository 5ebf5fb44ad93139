/*
 * Starts the day's servers and fills them: Dovecot gets the day's messages and a project folder,
 * the HTTPS server a route for each image, link and unsubscribe path, and the three servers' CA
 * files are joined into one bundle. Dovecot is queried through doveadm with shell-quoted words,
 * and eventually() polls a condition for the steps.
 */
#include "support/day_servers.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

// The stream check comes after the copy, so a missing or unreadable file throws instead of giving
// an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path);
  return s.str();
}

}  // namespace

const std::string& day_pixel_png() {
  static const std::string png = [] {
    const std::string text = DayMail::pixel_png_base64;
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("bad picture");
    // EVP_DecodeBlock counts the zero bytes that stand for '=' padding, so they are cut off: a
    // 4-character block ending in one '=' counts 3 bytes, of which 2 are kept.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
  }();
  return png;
}

HttpsServer::Reply day_picture_reply() {
  return HttpsServer::Reply{200, day_pixel_png(), "image/png", {},
                            {"Cache-Control: no-cache, no-store, must-revalidate", "Pragma: no-cache", "Expires: 0"}};
}

// The mail is built with the web server's URL, so `web` has to be constructed before `mail`, which
// their declaration order gives.
DayServers::DayServers() : mail(make_day_mail(Dovecot::user, web.url(""))) {
  imap.store(Dovecot::user, mail.messages);
  imap.doveadm(std::string("mailbox create -s -u ") + Dovecot::user + " " + DayMail::project_folder);

  const HttpsServer::Reply image = day_picture_reply();
  for (const std::string& path : mail.all_image_paths) web.route(path, image);
  for (const std::string& path : mail.all_link_paths)
    web.route(path, HttpsServer::Reply{200, "<!DOCTYPE html><title>Story</title><p>The story.</p>", "text/html"});
  web.route(mail.unsubscribe_path, HttpsServer::Reply{200, "", "text/plain"});

  // One file holding all three authorities, for a program that reads a single CA file.
  ca_bundle_ = dir_.file("ca-bundle.pem");
  std::ofstream out(ca_bundle_, std::ios::binary);
  out << read_all(imap.ca_file()) << read_all(smtp.ca_file()) << read_all(web.ca_file());
  if (!out) throw std::runtime_error("cannot write " + ca_bundle_);
}

namespace {

// A shell word holding `text`.
std::string quoted(const std::string& text) {
  // Wraps the text in single quotes and turns each quote into '\'' so the shell rejoins it: it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// doveadm search prints one line per matching message, so the newline count is the number of
// matches, zero when none match.
std::size_t DayServers::count_on_server(const std::string& folder, const std::string& subject) {
  const std::string found =
      imap.doveadm("search -u " + std::string(Dovecot::user) + " mailbox " + quoted(folder) + " subject " + quoted(subject));
  return static_cast<std::size_t>(std::count(found.begin(), found.end(), '\n'));
}

std::vector<std::string> DayServers::flags_on_server(const std::string& folder, const std::string& subject) {
  const std::string out = imap.doveadm("fetch -u " + std::string(Dovecot::user) + " flags mailbox " + quoted(folder) +
                                       " subject " + quoted(subject));
  std::vector<std::string> flags;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Only "flags:" lines count: "flags: \Seen \Recent" gives "\Seen", and a message with no other
    // flag gives an empty entry.
    if (line.rfind("flags:", 0) != 0) continue;
    // \Recent belongs to a session (RFC 3501), not to the message's state.
    std::istringstream words(line.substr(6));
    std::string kept;
    for (std::string word; words >> word;) {
      if (word != "\\Recent") kept += (kept.empty() ? "" : " ") + word;
    }
    flags.push_back(kept);
  }
  return flags;
}

bool DayServers::eventually(const std::function<bool()>& done) {
  // As long as the program driver waits for the page: the program under the
  // sanitizers on a busy machine, not only a hung one, can take a minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!done()) {
    // `done` is asked first, so a condition already true returns at once; otherwise it is asked
    // again every 200 ms until the deadline passes.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

}  // namespace testing_support
