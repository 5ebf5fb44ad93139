#pragma once

// What the day's steps do in the program's page, by what a person sees:
// buttons by their accessible names, messages by their subjects.

#include <string>

#include <nlohmann/json.hpp>

#include "support/app_driver.hpp"
#include "support/day_servers.hpp"

namespace day_page {

// A JavaScript string literal holding `text`.
std::string js(const std::string& text);

// JavaScript helpers every eval below starts with: `qmName(e)` is an
// element's accessible name as a person reads it; `qmShown(css, name)` the
// visible elements matching `css` with that name; `qmFrame()` the open
// message's document.
extern const char* const kHelpers;

// Clicks the visible element matching `css` whose accessible name is `name`
// (waiting for it), with a real pointer click.
void click_named(testing_support::AppDriver& app, const std::string& css, const std::string& name);
// The same for a button (or an element with role button, option or menu item).
void click_button(testing_support::AppDriver& app, const std::string& name);
// Clicks the element matching `css` and waits until it (or an element in
// it) has the focus, so that keys typed next reach it.
void click_to_type(testing_support::AppDriver& app, const std::string& css);
// A selector for the form control whose label (inside `scope`) reads
// `label` (valid until the next call).
std::string labelled(testing_support::AppDriver& app, const std::string& scope, const std::string& label);
// Marks the open dialog's form field `name` (by the beginning of its label,
// or its accessible name) and answers a selector for it.
std::string form_field(testing_support::AppDriver& app, const std::string& name);
// A drop-down's choice, made as the page's own change event: WebKitGTK
// shows a <select>'s list as a native menu outside the page, which pointer
// events to the page cannot reach.
void choose(testing_support::AppDriver& app, const std::string& css, const std::string& value);
// Clicks the field matching `css`, types `text` (replacing what the field
// holds when `replace`) and waits until the field shows it.
void type_into(testing_support::AppDriver& app, const std::string& css, const std::string& text, bool replace = false);
// Waits until `expression` (with the helpers) is true.
void wait(testing_support::AppDriver& app, const std::string& expression, const std::string& what);
// Runs `body` (with the helpers) and answers its value.
nlohmann::json eval(testing_support::AppDriver& app, const std::string& body);

// Adds the day's account (Dovecot for mail, the SMTP server for sending, or
// `smtp` when given) through the page's bridge, skipping the onboarding a
// person goes through; the page then starts again with it. Waits for the
// synced inbox.
void add_account(testing_support::AppDriver& app, testing_support::DayServers& servers,
                 const testing_support::FakeSmtp* smtp = nullptr);

// Types `text` into the search box, replacing what was there, and waits until
// the list shows `rows` results (any number when negative).
void search(testing_support::AppDriver& app, const std::string& text, int rows = -1);
void clear_search(testing_support::AppDriver& app);
// Finds the message by its subject through the search box and opens it;
// waits until the reading pane shows it.
void open_message(testing_support::AppDriver& app, const std::string& subject);
// Records, from now on, every input event the page's own listeners get that
// no person made: a key the keyboard has no name for, or a move or press
// with Ctrl and Alt held (the program's input ordering once sent such
// events behind the user's). markers_seen answers them, one text each.
void watch_for_markers(testing_support::AppDriver& app);
std::vector<std::string> markers_seen(testing_support::AppDriver& app);
// The subjects of the rows the list shows.
std::vector<std::string> row_subjects(testing_support::AppDriver& app);

}  // namespace day_page
