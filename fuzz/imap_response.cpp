// Feeds server bytes to the IMAP response reader: framing, then parsing of
// every complete answer. Any input must end in an answer or a ParseError; as
// the client does, an untagged answer that cannot be read is passed over and
// the reading goes on after it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imap/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  imap::Framer framer(imap::Limits{4096, 4096});
  try {
    while (!input.empty()) {
      auto length = framer.complete(input);
      if (!length) break;
      try {
        auto response = imap::parse_response(input.substr(0, *length));
        if (auto* fetch = std::get_if<imap::Fetch>(&response)) {
          for (const auto& section : fetch->sections) {
            if (section.data && section.data->size() > *length) __builtin_trap();
          }
        }
      } catch (const imap::ParseError& e) {
        if (!imap::unreadable(input.substr(0, *length), e.what)) break;
      }
      input.remove_prefix(*length);
      framer.reset();
    }
  } catch (const imap::ParseError&) {
  }
  return 0;
}
