// Any text given to the sanitiser gives valid UTF-8 that, read back as a page,
// holds only allowed elements, attributes and link schemes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/html_hazards.hpp"
#include "parse/sanitize.hpp"
#include "parse/utf8.hpp"

namespace {

void expect_inert(const std::string& cleaned) {
  if (!parse::text::is_utf8(cleaned) || cleaned.find('\0') != std::string::npos) std::abort();
  auto found = testing_support::html_hazards(cleaned);
  if (!found.empty()) {
    std::fprintf(stderr, "hazard: %s\n", found.front().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = parse::sanitize_html(html);
  expect_inert(cleaned);
  // Cleaning what a browser would make of the output stays inert as well.
  expect_inert(parse::sanitize_html(cleaned));
  // Every text the parser gives is UTF-8 without NUL, on each path.
  for (const std::string& text :
       {parse::html_to_text(html), parse::html_to_quoted_text(html), parse::sanitize_with_text(html).text})
    if (!parse::text::is_utf8(text) || text.find('\0') != std::string::npos) std::abort();
  return 0;
}
