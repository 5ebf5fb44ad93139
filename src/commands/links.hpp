#pragma once

#include <string_view>

#include "desktop/desktop.hpp"

// Opening web addresses in the user's browser.
namespace commands {

// Opens an http or https address, as the URL parser serialises it, in the
// default browser. Throws Error "That link is not a valid address.",
// "Quillmere does not open "<scheme>" links." or "Could not open the
// browser: " and the opener's text; nothing is opened on failure.
void open_link(desktop::Opener& opener, std::string_view url);

}  // namespace commands
