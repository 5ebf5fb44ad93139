#pragma once

#include <string>
#include <string_view>

// Start at login: a desktop autostart entry that launches the program with
// --hidden when the user logs in.
namespace autostart {

// `path` as one double-quoted argument of a desktop entry's Exec line: a
// backslash before each of `"`, backquote, `$` and backslash, and each `%`
// doubled. Nothing else changes.
std::string quote_exec_argument(std::string_view path);

// `text` as a string value of a desktop entry: each backslash doubled and a
// leading blank written "\s". Applied to a whole Exec line after the
// quoting above, so a backslash in a quoted path is written four times.
std::string string_value(std::string_view text);

// The nine lines of the entry for the program at `program`.
std::string entry_text(std::string_view program);

// Makes "autostart/quillmere.desktop" under the user's configuration folder
// agree with `enabled`: written (only when its content differs) or removed.
// Never fails its caller; a problem is one "Could not update" line on
// standard error.
void apply(bool enabled);

}  // namespace autostart
