#include "support/day_servers.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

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
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
  }();
  return png;
}

DayServers::DayServers() : mail(make_day_mail(Dovecot::user, web.url(""))) {
  imap.store(Dovecot::user, mail.messages);
  imap.doveadm(std::string("mailbox create -s -u ") + Dovecot::user + " " + DayMail::project_folder);

  const HttpsServer::Reply image{200, day_pixel_png(), "image/png"};
  for (const std::string& path : mail.all_image_paths) web.route(path, image);
  for (const std::string& path : mail.all_link_paths)
    web.route(path, HttpsServer::Reply{200, "<!DOCTYPE html><title>Story</title><p>The story.</p>", "text/html"});
  web.route(mail.unsubscribe_path, HttpsServer::Reply{200, "", "text/plain"});

  ca_bundle_ = dir_.file("ca-bundle.pem");
  std::ofstream out(ca_bundle_, std::ios::binary);
  out << read_all(imap.ca_file()) << read_all(smtp.ca_file()) << read_all(web.ca_file());
  if (!out) throw std::runtime_error("cannot write " + ca_bundle_);
}

}  // namespace testing_support
