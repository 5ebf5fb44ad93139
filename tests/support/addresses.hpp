#pragma once

// Addresses for tests of outgoing mail, and the To header as an independent
// reader (GMime) takes it.

#include <gmime/gmime.h>

#include <cstddef>
#include <string>
#include <vector>

#include "parse/mime.hpp"

namespace testing_support {

// A well-formed address of `octets` octets (at least 198): a local part of
// 64, domain labels of at most 63.
inline std::string address_of_length(std::size_t octets) {
  return std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
         std::string(octets - 197, 'd') + ".org";
}

// The mailboxes of the message's To header as GMime reads them, each as
// "name|address"; {"unreadable"} when GMime refuses the message.
inline std::vector<std::string> to_read_by_gmime(const std::string& raw) {
  auto message = parse::mime::parse_message(raw);
  if (!message) return {"unreadable"};
  std::vector<std::string> out;
  InternetAddressList* list = g_mime_message_get_to(message.get());
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    const char* name = internet_address_get_name(address);
    out.push_back(std::string(name ? name : "") + "|" +
                  internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
  }
  return out;
}

}  // namespace testing_support
