#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.hpp"
#include "model/records.hpp"

// What the page asks about the running program.
namespace commands {

struct DesktopFont {
  std::string family;
  bool light = false;
  bool operator==(const DesktopFont&) const = default;
};

// The family and weight of a desktop font-name setting such as
// "'Source Sans Pro Light 10'": the size and trailing style words dropped
// (never the first word), punctuation other than hyphens removed.
DesktopFont parse_desktop_font(std::string_view setting);

// The output of `gsettings get org.gnome.desktop.interface font-name`, run
// without a shell and given at most two seconds; "" when it cannot run.
std::string desktop_font_setting();

// Starts reading the desktop's font setting on a thread of its own, so the
// page's first app_info does not wait for gsettings on the main thread. The
// first app_info afterwards takes that reading; later ones read anew, since
// the setting may change while the program runs.
void read_desktop_font_early();

// Fails only when the schema version cannot be read.
AppInfo app_info(AppState& state);

}  // namespace commands
