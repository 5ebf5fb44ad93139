// Any bytes given to the body parser give valid UTF-8 and a bounded preview.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parse/body.hpp"
#include "parse/utf8.hpp"

// Each check below aborts on failure, which the fuzzer reports as a crash and keeps the input that
// caused it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  parse::Body body = parse::parse_body(raw);
  if (!parse::text::is_utf8(body.text) || body.text.find('\0') != std::string::npos) std::abort();
  // The preview is bounded by its scalar_count rather than its byte size, at 201.
  if (!parse::text::is_utf8(body.preview) || parse::text::scalar_count(body.preview) > 201) std::abort();
  // The HTML body is optional: only a present one must be UTF-8.
  if (body.html && !parse::text::is_utf8(*body.html)) std::abort();
  // Each attachment's name and MIME type are checked as well.
  for (const auto& a : body.attachments)
    if (!parse::text::is_utf8(a.name) || !parse::text::is_utf8(a.mime_type)) std::abort();
  (void)parse::attachment_part(raw, 0);
  return 0;
}
