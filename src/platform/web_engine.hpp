#pragma once

// How the app's web engine is set up, apart from what it shows: shared by the
// app's web view and by the bare page its start-up is measured against.

#include <webkit2/webkit2.h>

namespace platform {

// A new web context (owned by the caller) whose pages keep nothing: an
// ephemeral data manager that refuses every cookie (and keeps no disk
// cache), and the document-browser cache model, whose memory cache loads a
// picture that a document draws in several places once.
WebKitWebContext* new_engine_context();

// Drawing without the GPU (hardware acceleration never), and the features
// the app's pages do not use turned off.
void apply_engine_settings(WebKitSettings* settings);

}  // namespace platform
