/*
 * Trims Unicode space from the address, parses it, admits only the http and https schemes, and
 * hands the parser's serialised form to the opener, rewording the opener's failure.
 */
#include "commands/links.hpp"

#include "error/error.hpp"
#include "model/text.hpp"
#include "platform/url.hpp"

namespace commands {

void open_link(desktop::Opener& opener, std::string_view url) {
  std::optional<platform::Url> parsed = platform::parse_url(model::trim_unicode_space(url));
  if (!parsed) throw Error("That link is not a valid address.");
  if (parsed->scheme != "https" && parsed->scheme != "http")
    throw Error("Quillmere does not open \"" + parsed->scheme + "\" links.");
  try {
    // The serialised href is what opens, not the text the page sent.
    opener.open_uri(parsed->href());
  } catch (const Error& e) {
    throw Error("Could not open the browser: " + e.message());
  }
}

}  // namespace commands
