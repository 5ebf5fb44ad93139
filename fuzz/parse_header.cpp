// Any bytes given to the header parsers give a record of valid UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parse/header.hpp"
#include "parse/sender_check.hpp"
#include "parse/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  parse::Header h = parse::parse_header(raw);
  // Every text field must be UTF-8 and free of NUL bytes, or the run aborts.
  for (const std::string* text : {&h.from_name, &h.from_address, &h.to_list, &h.cc_list, &h.to_addresses,
                                  &h.cc_addresses, &h.subject, &h.auth, &h.unsubscribe})
    if (!parse::text::is_utf8(*text) || text->find('\0') != std::string::npos) std::abort();
  // The ids are optional: an absent one passes, and a present one is checked for UTF-8 only, not
  // for NUL bytes.
  for (const auto* id : {&h.message_id, &h.in_reply_to, &h.references})
    if (*id && !parse::text::is_utf8(**id)) std::abort();
  (void)h.thread_key();
  // header_info reads the same raw bytes on its own, and its auth and unsubscribe must equal the
  // full parse's.
  parse::HeaderInfo info = parse::header_info(raw);
  if (info.auth != h.auth || info.unsubscribe != h.unsubscribe) std::abort();
  (void)parse::sender_confirmed(info.auth, std::string("mx.example.com"));
  return 0;
}
