/*
 * Drives the program's page through AppDriver by running JavaScript in it: eval and wait prepend
 * the kHelpers functions, which find elements by accessible name, visibility and label. Elements
 * found that way are tagged with a data attribute, and the CSS selector for that attribute is what
 * AppDriver's click and type act on. Higher steps, from adding an account to searching and opening
 * a message, combine these with waits on page state, because the effects of clicks and keys show
 * up on the page only later.
 */
#include "support/day_page.hpp"

#include <cctype>
#include <chrono>
#include <thread>
#include <stdexcept>

namespace day_page {

using testing_support::AppDriver;

// A JSON string is also a JavaScript string literal, so the text is quoted and escaped for
// splicing into scripts: a"b becomes "a\"b".
std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

// qmText drops subtrees marked aria-hidden, qmName prefers aria-label and collapses whitespace,
// and qmShown keeps only elements with layout boxes, so hidden copies never match. qmSubject
// depends on the row's class layout and stops finding subjects if that markup changes.
const char* const kHelpers = R"JS(
const qmText = (n) => n.nodeType === 3 ? n.textContent
  : n.nodeType === 1 && n.getAttribute('aria-hidden') !== 'true' ? [...n.childNodes].map(qmText).join('') : '';
const qmName = (e) => (e.getAttribute('aria-label') || qmText(e)).replace(/\s+/g, ' ').trim();
const qmLabelled = (scope, text) => {
  const label = [...document.querySelectorAll(scope + ' label')].find((l) => qmName(l) === text);
  return label ? (label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector('input')) : null;
};
const qmShown = (css, name) => [...document.querySelectorAll(css)]
  .filter((e) => e.getClientRects().length > 0 && (name === undefined || qmName(e) === name));
const qmFrame = () => document.querySelector('iframe[title="Message"]')?.contentDocument ?? null;
const qmRows = () => [...document.querySelectorAll('[role="listbox"][aria-label="Message list"] [role="option"]')];
const qmSubject = (row) => (row.querySelector('.min-w-0.flex-1 > div:nth-child(2)')?.textContent ?? '').trim();
const qmOpenSubject = () => (document.querySelector('article[aria-label="Message"] h1')?.textContent ?? '').trim();
)JS";

// The body is statements ending in return; the helper declarations come first in the same script.
nlohmann::json eval(AppDriver& app, const std::string& body) { return app.eval(kHelpers + body); }

void wait(AppDriver& app, const std::string& expression, const std::string& what) {
  // wait_for takes an expression: the helpers go into an arrow function.
  app.wait_for("(() => {" + std::string(kHelpers) + " return Boolean(" + expression + "); })()", what);
}

void click_named(AppDriver& app, const std::string& css, const std::string& name) {
  wait(app, "qmShown(" + js(css) + ", " + js(name) + ").length > 0", "\"" + name + "\" (" + css + ")");
  // Old marks are removed first, so the selector clicked below matches only the first shown
  // element with that name.
  eval(app, "document.querySelectorAll('[data-day-target]').forEach((e) => e.removeAttribute('data-day-target'));"
            "qmShown(" + js(css) + ", " + js(name) + ")[0].setAttribute('data-day-target', '');");
  app.click("[data-day-target]");
}

void click_button(AppDriver& app, const std::string& name) {
  // Anything acting as a button, menu item or radio counts; the name must equal qmName exactly
  // once whitespace is collapsed.
  click_named(app, "button, [role=\"button\"], [role=\"menuitem\"], [role=\"menuitemcheckbox\"], [role=\"radio\"]", name);
}

std::string labelled(AppDriver& app, const std::string& scope, const std::string& label) {
  const std::string find = "qmLabelled(" + js(scope) + ", " + js(label) + ")";
  // The label's text must equal `label` exactly; a label without htmlFor falls back to an input
  // nested inside it.
  wait(app, find + " !== null", "the field " + label);
  // Only one field carries the mark, so each call moves the returned selector onto the new field.
  eval(app, "document.querySelectorAll('[data-day-field]').forEach((e) => e.removeAttribute('data-day-field'));" +
                find + ".setAttribute('data-day-field', '');");
  return "[data-day-field]";
}

std::string form_field(AppDriver& app, const std::string& name) {
  std::string slug;
  // Every character that is not a letter or digit becomes '-': "Display name" gives
  // "Display-name", and names differing only in punctuation share a slug.
  for (char c : name) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  // The first dialog-form label whose text starts with the name wins, then an element with that
  // aria-label; marks are not cleared here, so several fields can stay marked under different
  // slugs until labelled clears them all.
  app.wait_for("(() => { const name = " + js(name) +
                   "; const label = [...document.querySelectorAll('[role=dialog] form label')]"
                   ".find((l) => l.textContent.startsWith(name));"
                   " const e = label ? document.getElementById(label.htmlFor)"
                   " : document.querySelector(`[role=dialog] form [aria-label=\"${name}\"]`);"
                   " if (e) e.dataset.dayField = " + js(slug) + "; return !!e; })()",
               "the field " + name);
  return "[data-day-field=\"" + slug + "\"]";
}

void choose(AppDriver& app, const std::string& css, const std::string& value) {
  // The prototype's value setter is called directly, not any setter defined on the element itself,
  // and a bubbling change event follows so listeners above the select see it; no helpers are
  // prepended and nothing waits, so the select must already exist.
  app.eval("const e = document.querySelector(" + js(css) + ");"
           " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, " + js(value) +
           "); e.dispatchEvent(new Event('change', { bubbles: true }));");
}

void click_to_type(AppDriver& app, const std::string& css) {
  app.click(css);
  // The click's focus lands before the keys that follow it.
  wait(app, "document.activeElement?.matches(" + js(css) + ") || document.activeElement?.closest(" + js(css) + ") !== null",
       "the focus in " + css);
}

// The wait reads value for inputs and textContent for other elements, and only checks containment,
// so text already present satisfies it at once unless replace is set.
void type_into(AppDriver& app, const std::string& css, const std::string& text, bool replace) {
  click_to_type(app, css);
  // Selecting the current content makes the typed text replace it instead of joining it.
  if (replace) eval(app, "document.querySelector(" + js(css) + ").select(); return true;");
  app.type(text);
  // The keys reach the page after type() returns: wait for all of them
  // before anything else moves the focus.
  wait(app, "(() => { const e = document.querySelector(" + js(css) + "); return (e.value ?? e.textContent).includes(" +
                js(text) + "); })()",
       "the typed text in " + css);
}

void add_account(AppDriver& app, testing_support::DayServers& servers, const testing_support::FakeSmtp* smtp) {
  using testing_support::Dovecot;
  // With no smtp given, sending goes to the day servers' own SMTP server; IMAP always uses the TLS
  // port.
  const nlohmann::json account = {
      {"address", Dovecot::user},
      {"displayName", "Test Reader"},
      {"password", Dovecot::password},
      {"imap", {{"host", "127.0.0.1"}, {"port", servers.imap.imaps_port()}, {"security", "tls"}, {"username", Dovecot::user}}},
      {"smtp", {{"host", "127.0.0.1"}, {"port", (smtp ? *smtp : servers.smtp).port()}, {"security", "starttls"}, {"username", Dovecot::user}}}};
  // The page before the reload is marked: it may list the first rows itself
  // before it goes, and the wait is for the page after.
  app.eval("window.qmBeforeReload = true; await window.__QUILLMERE__.invoke('add_account', {account: " +
           account.dump() + "}); setTimeout(() => location.reload(), 0); return true;");
  // Window globals do not survive the reload, so the flag is missing only on the new page, and at
  // least one row must show there.
  wait(app, "!window.qmBeforeReload && qmRows().length > 0", "the synced inbox");
  // A first start may greet with this version's notes; they close like any dialog.
  if (app.eval("return document.querySelector('[role=\"dialog\"]') !== null;").get<bool>()) app.press("Escape");
}

void clear_search(AppDriver& app) {
  // Returns at once when the box is already empty.
  if (eval(app, "return document.querySelector('input[aria-label=\"Search mail\"]').value === '';").get<bool>()) return;
  click_button(app, "Clear search");
  wait(app, "document.querySelector('input[aria-label=\"Search mail\"]').value === ''", "the search cleared");
}

void search(AppDriver& app, const std::string& text, int rows) {
  // Clearing first keeps the new text from joining an earlier query.
  clear_search(app);
  type_into(app, "input[aria-label=\"Search mail\"]", text);
  // A negative count accepts any non-empty result list; 0 waits for an empty list.
  if (rows >= 0)
    wait(app, "qmRows().length === " + std::to_string(rows), std::to_string(rows) + " results for " + text);
  else
    wait(app, "qmRows().length > 0", "results for " + text);
}

void open_message(AppDriver& app, const std::string& subject) {
  // The subject's words alone: its punctuation could read as search syntax.
  std::string words;
  // Every character that is not a letter or digit becomes a space, so "Re: Budget" searches as "Re
  // Budget".
  for (char c : subject) words += std::isalnum(static_cast<unsigned char>(c)) ? c : ' ';
  search(app, words);
  const std::string row = "qmRows().find((r) => qmSubject(r) === " + js(subject) + ")";
  // The list may still show the rows from before the search when the row is
  // found, and be replaced by the results under the pointer: a click that
  // opened nothing is repeated on the row as it is then.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each of the five attempts waits for the row, clicks it by its element id, then polls 20
    // times at 100 ms, about two seconds, before clicking again.
    wait(app, row + " !== undefined", "a row for " + subject);
    // Built piece by piece: g++ 12 warns (-Wrestrict, wrongly) about
    // "literal" + a temporary string at -O2.
    std::string target = "#";
    // The row's id must be set and usable as a CSS id selector.
    target += eval(app, "return " + row + ".id;").get<std::string>();
    app.click(target);
    for (int poll = 0; poll < 20; ++poll) {
      if (eval(app, "return qmOpenSubject() === " + js(subject) + ";").get<bool>()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // After five attempts this last wait decides, naming the subject if the pane never shows it.
  wait(app, "qmOpenSubject() === " + js(subject), "the reading pane showing " + subject);
}

std::vector<std::string> row_subjects(AppDriver& app) {
  // In the list's order, blank for rows without the subject element.
  return eval(app, "return qmRows().map(qmSubject);").get<std::vector<std::string>>();
}

void watch_for_markers(testing_support::AppDriver& app) {
  // Runs once per page: the flag on window stops a second set of listeners, and a reload clears
  // it. Capture-phase listeners on window see events before page handlers can stop them. Keys
  // count when they are "Unidentified" or F35, other events when Ctrl and Alt are both held; an
  // entry reads like "keydown F35".
  eval(app, R"JS(
    if (window.qmMarkers) return true;
    window.qmMarkers = [];
    const note = (e) => {
      const made = e instanceof KeyboardEvent ? e.key === 'Unidentified' || e.key === 'F35' : e.ctrlKey && e.altKey;
      if (made) window.qmMarkers.push(e.type + ' ' + (e.key ?? '') + (e.ctrlKey ? ' ctrl' : '') + (e.altKey ? ' alt' : ''));
    };
    for (const type of ['keydown', 'keyup', 'keypress', 'mousemove', 'mouseover', 'mouseout', 'mousedown', 'mouseup',
                        'pointermove', 'pointerdown', 'click'])
      window.addEventListener(type, note, true);
    return true;
  )JS");
}

std::vector<std::string> markers_seen(testing_support::AppDriver& app) {
  // Gives ["not watched"] when watch_for_markers has not run on the current page, e.g. after a
  // reload.
  return eval(app, "return window.qmMarkers ?? ['not watched'];").get<std::vector<std::string>>();
}

}  // namespace day_page
