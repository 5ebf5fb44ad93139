// Feeds arbitrary bytes to the update feed's readers and to the readers of
// minisign keys and signatures: downloaded text from a server we do not
// control. Only refusals may come out.

#include <cstddef>
#include <cstdint>
#include <string>

#include "error/error.hpp"
#include "platform/encoding.hpp"
#include "updates/feed.hpp"
#include "updates/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)updates::read(text, "0.1.12", "appimage");
  (void)updates::numbers(text);
  try {
    (void)updates::release_for(text, "0.1.12", "linux-x86_64");
  } catch (const Error&) {
  }
  // The signature and key arrive as base64 of their files.
  std::string encoded = platform::base64(text);
  try {
    (void)updates::read_signature(encoded);
  } catch (const Error&) {
  }
  try {
    (void)updates::read_public_key(encoded);
  } catch (const Error&) {
  }
  return 0;
}
