#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/web_view.hpp"

namespace testing_support {

// A shown window holding the app's web view with the front end loaded, on
// the current DISPLAY (see VirtualDisplay). GTK must be initialised.
struct AppPage {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};
AppPage open_app_page(platform::CommandSink sink);

// Runs `body` as the body of an async function in the page and gives its
// result; an empty string in `error` otherwise holds the failure. Waits are
// safety bounds for a hung page: `bound_seconds` for the whole script.
nlohmann::json run_page_script(GtkWidget* view, const std::string& body, std::string* error = nullptr,
                               unsigned bound_seconds = 180);

// The bound of a script that waits with kPageHelpers' `until` (live_page.hpp),
// which gives each of its waits 180 seconds: room for several of them.
inline constexpr unsigned kWaitingScriptBoundSeconds = 1200;

}  // namespace testing_support
