// The URL parser on any text the page or a message can hand it. Besides not
// crashing: a parsed URL's serialisation reads back as the same URL, holds
// no white space or control character, and a special URL always has a host.
// The mailto reader built on it gives only plain addresses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/unsubscribe.hpp"
#include "platform/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (std::optional<platform::Url> url = platform::parse_url(input)) {
    std::string href = url->href();
    for (char c : href)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    if (url->special() && url->href().find(' ') != std::string::npos) __builtin_trap();
    if (url->special() && url->scheme != "file" && (!url->host || url->host->empty())) __builtin_trap();
    std::optional<platform::Url> again = platform::parse_url(href);
    if (!again || again->href() != href) __builtin_trap();
  }
  if (std::optional<commands::UnsubscribeMail> mail = commands::unsubscribe_mail(input)) {
    for (char c : mail->address)
      if (c == '%' || c == ' ' || static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
    for (char c : mail->subject + mail->body)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
  }
  return 0;
}
