// Feeds server bytes to the IMAP response reader: framing, then parsing of
// every complete answer. Any input must end in an answer or a ParseError; as
// the client does, an untagged answer that cannot be read is passed over and
// the reading goes on after it, and the bytes of a long status answer that
// the framer drops leave the buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imap/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string_view input(bytes);
  imap::Framer framer(imap::Limits{4096, 4096, 64});
  try {
    while (!input.empty()) {
      auto length = framer.complete(input);
      while (auto drop = framer.take_drop()) {
        if (drop->at + drop->length > input.size()) __builtin_trap();
        const std::size_t start = static_cast<std::size_t>(input.data() - bytes.data());
        bytes.erase(start + drop->at, drop->length);
        input = std::string_view(bytes).substr(start);
        length = framer.complete(input);
      }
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
