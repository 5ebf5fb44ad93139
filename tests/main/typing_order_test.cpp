// What a person types just before and just after a click, in the real
// program with real key presses and clicks, while the page is slow to handle
// each key (a handler the test adds keeps its main thread busy for 40 ms per
// key): the text ends up in the field it was typed in, and what was typed
// before Send is what the SMTP server receives, also when the click was aimed
// at a field while the To field's suggestions showed; keys typed at once after
// a click land in the field clicked, in the composer and in the add-account
// form; Escape closes the suggestions; and a suggestion list drawn after a
// click was made does not take that click, also when the page's own clock
// runs apart from the display server's. And New mail over an open message
// opens a new one, keeping the other as a draft; keys in a long message
// change their lines on screen and go out as shown.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "parse/parse.hpp"
#include "support/app_driver.hpp"
#include "support/day_fixture.hpp"
#include "support/day_page.hpp"

namespace {

using day_page::js;
using day_page::wait;
using nlohmann::json;
using testing_support::AppDriver;
using testing_support::DayServers;

class TypingOrder : public testing_support::DayFixture {
 protected:
  AppDriver& start() {
    app_.emplace(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + servers.ca_bundle()});
    day_page::add_account(*app_, servers);
    return *app_;
  }
  std::optional<AppDriver> app_;
};

const std::string kComposer = "section[aria-label=\"New message\"]";

// Marks the composer's field labelled `label` (or its text box) as
// [data-typing=`name`] and answers that selector.
std::string field(AppDriver& app, const std::string& label, const std::string& name) {
  const std::string find = label == "Message"
                               ? "document.querySelector(" + js(kComposer + " [role=\"textbox\"][aria-label=\"Message\"]") + ")"
                               : "qmLabelled(" + js(kComposer) + ", " + js(label) + ")";
  wait(app, find + " !== null", "the field " + label);
  day_page::eval(app, find + ".setAttribute('data-typing', " + js(name) + "); return true;");
  return "[data-typing=\"" + name + "\"]";
}

std::string button(AppDriver& app, const std::string& name) {
  wait(app, "qmShown(" + js(kComposer + " button") + ", " + js(name) + ").length > 0", "the button " + name);
  day_page::eval(app, "qmShown(" + js(kComposer + " button") + ", " + js(name) + ")[0].setAttribute('data-typing', " +
                          js(name) + "); return true;");
  return "[data-typing=" + js(name) + "]";
}

// A slow page: every key holds its main thread for 40 ms (or
// window.qmKeyMs) before the page's own handlers run. Each printable key is logged with the field it reached,
// and each press with what it landed on.
const char* const kSlowKeys = R"JS(
  window.qmLog = [];
  window.qmTyped = 0;
  const where = (e) => e?.getAttribute?.('aria-label') || e?.labels?.[0]?.textContent || e?.tagName || '?';
  window.addEventListener('keydown', (e) => {
    if (e.key.length !== 1) return;
    window.qmTyped++;
    const at = document.activeElement?.closest('[role="textbox"]') ?? document.activeElement;
    window.qmLog.push(e.key + '>' + where(at));
    const end = performance.now() + (window.qmKeyMs ?? 40);
    while (performance.now() < end) {}
  }, true);
  window.addEventListener('mousedown', (e) => window.qmLog.push('[press ' + where(e.target.closest('button, input, [role="textbox"]') ?? e.target) + ']'), true);
  return true;
)JS";

// Types `text` and clicks at `point` at once, then waits until the page has
// had every key (the click's own effect may come first or last).
void type_then_click(AppDriver& app, const std::string& text, const json& point, int& typed) {
  app.type(text);
  app.click_at(point);
  typed += static_cast<int>(text.size());
  wait(app, "window.qmTyped >= " + std::to_string(typed), std::to_string(typed) + " keys handled");
}

// Clicks at `point` and types `text` at once, then waits until the page has
// had every key.
void click_then_type(AppDriver& app, const json& point, const std::string& text, int& typed) {
  app.click_at(point);
  app.type(text);
  typed += static_cast<int>(text.size());
  wait(app, "window.qmTyped >= " + std::to_string(typed), std::to_string(typed) + " keys handled");
}

// The centre of the element `css` wherever it is drawn, covered or not.
json centre_of(AppDriver& app, const std::string& css) {
  return day_page::eval(app, "const r = document.querySelector(" + js(css) +
                                 ").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };");
}

const std::string kToSuggestions = "[role=\"listbox\"][aria-label=\"To suggestions\"]";

// New mail, with its To and Subject fields marked; answers their selectors.
std::pair<std::string, std::string> new_mail(AppDriver& app) {
  day_page::click_button(app, "New mail");
  wait(app, "document.querySelector(" + js(kComposer) + ") !== null", "the composer");
  return {field(app, "To", "to"), field(app, "Subject", "subject")};
}

// Types into the focused To field until its suggestions show.
void type_until_suggested(AppDriver& app, const std::string& text) {
  app.type(text);
  wait(app, "document.querySelector(" + js(kToSuggestions) + ") !== null", "the suggestions under To");
}

std::string value_of(AppDriver& app, const std::string& css) {
  return day_page::eval(app, "const e = document.querySelector(" + js(css) + "); return e ? (e.value ?? e.textContent) : null;")
      .get<std::string>();
}

std::string trace(AppDriver& app) { return day_page::eval(app, "return window.qmLog.join(' ');").get<std::string>(); }

// A click made while To's suggestions show picks the name under it, `known`.
void a_shown_name_is_picked(AppDriver& app, const std::string& to, const std::string& list, const std::string& known) {
  day_page::click_to_type(app, to);
  wait(app, "document.querySelector(" + js(list + " [role=\"option\"]") + ") !== null", "the suggestions again");
  app.click(list + " [role=\"option\"]");
  wait(app, "document.querySelector(" + js(to) + ").value.includes(" + js(known) + ")", "the name picked");
}

TEST_F(TypingOrder, KeysTypedJustBeforeAClickStayInTheirFieldAndGoOut) {
  AppDriver& app = start();
  const std::string subject_text = "Timetable for the winter fair";
  const std::string to_text = "ann@partner.example, carl@partner.example";
  const std::string body_text = "Alpha bravo charlie delta echo foxtrot golf hotel. India juliett";
  day_page::click_button(app, "New mail");
  wait(app, "document.querySelector(" + js(kComposer) + ") !== null", "the composer");
  ASSERT_TRUE(day_page::eval(app, kSlowKeys).get<bool>());
  int typed = 0;

  // Subject, then a click into To: what was typed stays in Subject. (The
  // points clicked lie above the field typed in: a suggestion list opening
  // under a field moves nothing above it.)
  const std::string subject = field(app, "Subject", "subject");
  const std::string to = field(app, "To", "to");
  day_page::click_to_type(app, subject);
  type_then_click(app, subject_text, app.centre(to), typed);
  wait(app, "document.activeElement?.matches(" + js(to) + ")", "the focus in To");
  EXPECT_EQ(value_of(app, subject), subject_text) << trace(app);
  EXPECT_EQ(value_of(app, to), "") << trace(app);

  // To, then a click on "Cc Bcc" next to From: To keeps everything, and the
  // fields it opens get nothing.
  type_then_click(app, to_text, app.centre(button(app, "Cc Bcc")), typed);
  const std::string cc = field(app, "Cc", "cc");
  EXPECT_EQ(value_of(app, to), to_text) << trace(app);
  EXPECT_EQ(value_of(app, cc), "") << trace(app);
  EXPECT_EQ(value_of(app, subject), subject_text) << trace(app);

  // The message, then Send at once.
  const std::string body = field(app, "Message", "body");
  day_page::click_to_type(app, body);
  type_then_click(app, body_text, app.centre(button(app, "Send")), typed);
  ASSERT_TRUE(DayServers::eventually([&] { return !servers.smtp.messages().empty(); }))
      << "nothing reached the SMTP server; " << trace(app);
  const auto sent = servers.smtp.messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipients, (std::vector<std::string>{"ann@partner.example", "carl@partner.example"}));
  const parse::Header head = parse::parse_header(sent[0].data);
  EXPECT_EQ(head.subject, subject_text);
  EXPECT_NE(sent[0].data.find(body_text), std::string::npos) << sent[0].data << "\n" << trace(app);
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// A known correspondent's address typed into To opens the suggestions under
// it until the address is whole. A click on Subject where it is drawn while
// they show is held until the keys before it are taken, and is then applied
// to the layout as it is: Subject must still be there, and the subject and
// the text typed after it go out where they were typed.
// Keys that keep the page busy for longer than held input's give-up, while
// it answers one after another, still all come before the click made after
// them: the give-up counts from the page's last answer, not from the click.
TEST_F(TypingOrder, KeysThatKeepThePageBusyPastTheGiveUpStillComeBeforeTheClick) {
  AppDriver& app = start();
  const auto [to, subject] = new_mail(app);
  ASSERT_TRUE(day_page::eval(app, kSlowKeys).get<bool>());
  day_page::click_to_type(app, subject);
  // 25 keys of a second each: 25 s, past the 20 s the click would wait for
  // a page that stopped answering.
  ASSERT_TRUE(day_page::eval(app, "window.qmKeyMs = 1000; return true;").get<bool>());
  const std::string subject_text = "Twenty-five slow letters.";
  int typed = 0;
  type_then_click(app, subject_text, app.centre(to), typed);
  wait(app, "document.activeElement?.matches(" + js(to) + ")", "the focus in To");
  EXPECT_EQ(value_of(app, subject), subject_text) << trace(app);
  EXPECT_EQ(value_of(app, to), "") << trace(app);
  EXPECT_EQ(app.quit(), 0) << app.output();
}

TEST_F(TypingOrder, AClickOnSubjectWhileSuggestionsShowLandsInSubject) {
  AppDriver& app = start();
  const std::string known = servers.mail.reply_from;  // a sender of the inbox: a known correspondent
  const std::string subject_text = "Minutes received";
  const std::string body_text = "Thanks, Maren.";
  day_page::click_button(app, "New mail");
  wait(app, "document.querySelector(" + js(kComposer) + ") !== null", "the composer");
  ASSERT_TRUE(day_page::eval(app, kSlowKeys).get<bool>());
  const std::string subject = field(app, "Subject", "subject");
  const std::string to = field(app, "To", "to");
  const std::string list = "[role=\"listbox\"][aria-label=\"To suggestions\"]";
  day_page::click_to_type(app, to);
  int typed = 0;
  app.type(known.substr(0, 2));
  typed += 2;
  wait(app, "document.querySelector(" + js(list) + ") !== null", "the suggestions under To");
  // Where Subject is drawn now: a point of it that nothing covers.
  const json point = day_page::eval(app, "const e = document.querySelector(" + js(subject) +
                                             "); const r = e.getBoundingClientRect(); const y = r.top + r.height / 2;"
                                             " for (let x = r.right - 8; x > r.left; x -= 8)"
                                             "   if (document.elementFromPoint(x, y) === e) return { x, y };"
                                             " return null;");
  ASSERT_TRUE(point.is_object()) << "Subject is hidden under the suggestions";
  type_then_click(app, known.substr(2), point, typed);
  wait(app, "document.activeElement?.matches(" + js(subject) + ")", "the focus in Subject");
  app.type(subject_text);
  typed += static_cast<int>(subject_text.size());
  wait(app, "window.qmTyped >= " + std::to_string(typed), "the subject typed");
  EXPECT_EQ(value_of(app, subject), subject_text) << trace(app);
  EXPECT_EQ(value_of(app, to), known) << trace(app);

  const std::string body = field(app, "Message", "body");
  day_page::click_to_type(app, body);
  app.type(body_text);
  typed += static_cast<int>(body_text.size());
  wait(app, "window.qmTyped >= " + std::to_string(typed), "the message typed");
  app.click(button(app, "Send"));
  ASSERT_TRUE(DayServers::eventually([&] { return !servers.smtp.messages().empty(); }))
      << "nothing reached the SMTP server; " << trace(app);
  const auto sent = servers.smtp.messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipients, (std::vector<std::string>{known}));
  EXPECT_EQ(parse::parse_header(sent[0].data).subject, subject_text) << trace(app);
  EXPECT_NE(sent[0].data.find(body_text), std::string::npos) << sent[0].data << "\n" << trace(app);
  // The subject went into Subject alone, none of it into the text.
  const std::size_t first = sent[0].data.find(subject_text);
  EXPECT_EQ(sent[0].data.find(subject_text, first + 1), std::string::npos) << sent[0].data;
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// Keys typed at once after a click on the next field go into that field,
// round after round, whatever the field held the focus before.
TEST_F(TypingOrder, KeysTypedJustAfterAClickLandInTheFieldClicked) {
  AppDriver& app = start();
  day_page::click_button(app, "New mail");
  wait(app, "document.querySelector(" + js(kComposer) + ") !== null", "the composer");
  day_page::click_button(app, "Cc Bcc");
  struct Round {
    std::string label, name, text;
  };
  const std::vector<Round> rounds = {
      {"To", "to", "qa@partner.example"},       {"Subject", "subject", "Quarterly xyz"},
      {"Cc", "cc", "qc@partner.example"},       {"Message", "body", "Figures follow."},
      {"Bcc", "bcc", "qb@partner.example"},
  };
  std::vector<std::string> fields;
  for (const Round& r : rounds) fields.push_back(field(app, r.label, r.name));
  ASSERT_TRUE(day_page::eval(app, kSlowKeys).get<bool>());
  day_page::watch_for_markers(app);
  int typed = 0;
  for (std::size_t i = 0; i < rounds.size(); ++i) click_then_type(app, centre_of(app, fields[i]), rounds[i].text, typed);
  for (std::size_t i = 0; i < rounds.size(); ++i) EXPECT_EQ(value_of(app, fields[i]), rounds[i].text) << trace(app);
  EXPECT_EQ(day_page::markers_seen(app), std::vector<std::string>{});
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// The add-account form: a click into a guessed server name and the name
// typed at once replace the guess; the address typed before keeps every
// character, and the guesses are not made anew.
TEST_F(TypingOrder, KeysTypedJustAfterAClickOnAGuessedServerNameReplaceIt) {
  AppDriver app(home.path(), {"SSL_CERT_FILE=" + servers.ca_bundle()});
  app.wait_for("!!document.querySelector('[aria-label=\"Welcome to Quillmere\"]')", "the welcome screens");
  app.click_button("Get started");
  app.click_button("Other mail account");
  const std::string address = day_page::form_field(app, "Email address");
  day_page::type_into(app, address, "nora@example.org");
  const std::string incoming = day_page::form_field(app, "Incoming server (IMAP)");
  const std::string outgoing = day_page::form_field(app, "Outgoing server (SMTP)");
  wait(app, "document.querySelector(" + js(outgoing) + ").value === 'smtp.example.org'", "the guessed SMTP server");
  ASSERT_TRUE(day_page::eval(app, kSlowKeys).get<bool>());
  int typed = 0;
  click_then_type(app, app.centre(outgoing), "127.0.0.1", typed);
  EXPECT_EQ(value_of(app, address), "nora@example.org") << trace(app);
  EXPECT_EQ(value_of(app, outgoing), "127.0.0.1") << trace(app);
  EXPECT_EQ(value_of(app, incoming), "imap.example.org") << trace(app);
  click_then_type(app, app.centre(incoming), "127.0.0.2", typed);
  EXPECT_EQ(value_of(app, incoming), "127.0.0.2") << trace(app);
  EXPECT_EQ(value_of(app, outgoing), "127.0.0.1") << trace(app);
  EXPECT_EQ(value_of(app, address), "nora@example.org") << trace(app);
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// Escape closes the To field's suggestions and leaves what was typed; the
// next Escape is the composer's own, and a click on Subject lands there.
TEST_F(TypingOrder, EscapeClosesTheSuggestionsAndKeepsTheText) {
  AppDriver& app = start();
  const std::string known = servers.mail.reply_from;
  const auto [to, subject] = new_mail(app);
  const std::string& list = kToSuggestions;
  day_page::click_to_type(app, to);
  type_until_suggested(app, known.substr(0, 2));
  day_page::eval(app, "window.qmEscapes = 0; window.addEventListener('keydown', (e) => { if (e.key === 'Escape') "
                      "window.qmEscapes++; }); return true;");
  app.press("Escape");
  wait(app, "document.querySelector(" + js(list) + ") === null", "the suggestions closed by Escape");
  EXPECT_EQ(value_of(app, to), known.substr(0, 2));
  EXPECT_EQ(day_page::eval(app, "return document.activeElement?.matches(" + js(to) + ");"), true);
  EXPECT_EQ(day_page::eval(app, "return window.qmEscapes;"), 0) << "the first Escape reached the window";
  app.press("Escape");
  wait(app, "window.qmEscapes === 1", "the second Escape on to the window");
  EXPECT_EQ(day_page::eval(app, "return document.querySelector(" + js(list) + ");"), nullptr);
  day_page::click_to_type(app, subject);
  app.type("Minutes");
  wait(app, "document.querySelector(" + js(subject) + ").value === 'Minutes'", "the subject typed");
  EXPECT_EQ(value_of(app, to), known.substr(0, 2));
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// The suggestions Escape closed stay closed only until the text changes: a
// letter removed and typed again, the field cleared and typed again, and a
// next address begun after a whole one each bring them back.
TEST_F(TypingOrder, SuggestionsClosedByEscapeComeBackOnceTheTextChanges) {
  AppDriver& app = start();
  const std::string known = servers.mail.reply_from;
  const std::string start_of = known.substr(0, 2);
  const auto [to, subject] = new_mail(app);
  const std::string& list = kToSuggestions;
  const std::string closed = "document.querySelector(" + js(list) + ") === null";
  const auto holds = [&](const std::string& text) { return "document.querySelector(" + js(to) + ").value === " + js(text); };
  // Types `text`, then waits until To holds `whole` with its suggestions shown.
  const auto type_until_suggested_at = [&](const std::string& text, const std::string& whole) {
    app.type(text);
    wait(app, holds(whole) + " && !(" + closed + ")", "the suggestions for " + whole);
  };
  const auto escape = [&] {
    app.press("Escape");
    wait(app, closed, "the suggestions closed by Escape");
  };
  day_page::click_to_type(app, to);
  type_until_suggested_at(start_of, start_of);
  escape();
  app.press("BackSpace");
  wait(app, holds(start_of.substr(0, 1)) + " && " + closed, "one letter removed, without suggestions");
  type_until_suggested_at(start_of.substr(1), start_of);
  escape();
  app.press("Control+a");
  app.press("BackSpace");
  wait(app, holds("") + " && " + closed, "To cleared, without suggestions");
  type_until_suggested_at(start_of, start_of);
  escape();
  type_until_suggested_at(known.substr(2) + ", " + start_of, known + ", " + start_of);
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// A click made on Subject before the To field's suggestions were drawn over
// it goes to Subject, also when it reaches the page only after they were:
// once as a click that waited on its way (its events carry the time it was
// made), once typed and clicked at once on the slowed page. A click made
// while they show picks the name under it.
TEST_F(TypingOrder, ASuggestionListDrawnAfterAClickWasMadeDoesNotTakeIt) {
  AppDriver& app = start();
  const std::string known = servers.mail.reply_from;
  const auto [to, subject] = new_mail(app);
  const std::string& list = kToSuggestions;
  day_page::click_to_type(app, to);
  // The click below must not make a double click with the one on To: the
  // typing begins past that time, so the click is made before the list.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto before = std::chrono::steady_clock::now();
  type_until_suggested(app, known.substr(0, 2));
  const json point = centre_of(app, subject);
  ASSERT_EQ(day_page::eval(app, "return document.querySelector(" + js(list) + ").contains(document.elementFromPoint(" +
                                    point.at("x").dump() + ", " + point.at("y").dump() + "));"),
            true)
      << "the suggestions do not cover the middle of Subject";
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  app.click_made_earlier(point, static_cast<long>(waited.count()));
  wait(app, "document.activeElement?.matches(" + js(subject) + ")", "the focus in Subject");
  EXPECT_EQ(value_of(app, to), known.substr(0, 2));
  app.type("Minutes");
  wait(app, "document.querySelector(" + js(subject) + ").value === 'Minutes'", "the subject typed");

  // Typed into an empty To and clicked at once on a slow page.
  day_page::click_to_type(app, to);
  app.press("Control+a");
  app.press("BackSpace");
  wait(app, "document.querySelector(" + js(to) + ").value === '' && document.querySelector(" + js(list) + ") === null",
       "To empty, without suggestions");
  ASSERT_TRUE(day_page::eval(app, kSlowKeys).get<bool>());
  // Past the double-click time of the click on To, the click below is made
  // at once after the keys, not held back until the list shows.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int typed = 0;
  type_then_click(app, known.substr(0, 2), point, typed);
  wait(app, "document.activeElement?.matches(" + js(subject) + ")", "the focus in Subject");
  EXPECT_EQ(value_of(app, to), known.substr(0, 2)) << trace(app);
  EXPECT_EQ(value_of(app, subject), "Minutes") << trace(app);

  // A click made while the list shows picks the name under it.
  a_shown_name_is_picked(app, to, list, known);
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// The page's clock set behind the display server's, as the time the engine
// gives a press ran ahead of the page's clock on a loaded machine (43-49 ms
// there; far more here, so that any comparison across the two clocks fails).
const char* const kPageClockBehind = R"JS(
  const now = performance.now.bind(performance);
  performance.now = () => now() - 5000;
  return true;
)JS";

// A click on Subject made just after `ma` was typed into To, reaching the
// page once the suggestions are drawn over Subject, round after round on a
// page slowed per key whose own clock runs behind the display server's: each
// time Subject gets the focus and To keeps what was typed. The click is made
// at once after the keys and either handed on then (the page gets to it
// before or after the list, as it happens) or delivered once the list shows,
// as a click that waited that long on its way. A click made while the list
// shows still picks the name under it.
TEST_F(TypingOrder, ASuggestionListJudgesAPressInTheDisplayServersClock) {
  AppDriver& app = start();
  const std::string known = servers.mail.reply_from;
  const std::string typed_text = known.substr(0, 2);
  const auto [to, subject] = new_mail(app);
  const std::string& list = kToSuggestions;
  day_page::click_to_type(app, to);
  type_until_suggested(app, typed_text);
  const json point = centre_of(app, subject);
  ASSERT_EQ(day_page::eval(app, "return document.querySelector(" + js(list) + ").contains(document.elementFromPoint(" +
                                    point.at("x").dump() + ", " + point.at("y").dump() + "));"),
            true)
      << "the suggestions do not cover the middle of Subject";
  ASSERT_TRUE(day_page::eval(app, kSlowKeys).get<bool>());
  ASSERT_TRUE(day_page::eval(app, kPageClockBehind).get<bool>());
  int typed = 0;
  const std::string emptied =
      "document.querySelector(" + js(to) + ").value === '' && document.querySelector(" + js(list) + ") === null";
  for (int round = 0; round < 12; ++round) {
    const bool delivered_late = round % 2 == 0;
    SCOPED_TRACE(delivered_late ? "the click delivered once the list shows" : "the click handed on at once");
    SCOPED_TRACE("round " + std::to_string(round));
    day_page::click_to_type(app, to);
    app.press("Control+a");
    ++typed;  // the slowed page counts the "a" of Ctrl+A too
    app.press("BackSpace");
    wait(app, emptied, "To empty, without suggestions");
    // The driver holds a click back while it would make a double click with
    // the one on To: past that, the click below is made at once after the keys.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (delivered_late) {
      app.type(typed_text);
      const auto made = std::chrono::steady_clock::now();
      wait(app, "document.querySelector(" + js(list) + ") !== null", "the suggestions under To");
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - made);
      app.click_made_earlier(point, static_cast<long>(waited.count()));
      typed += 2;
      wait(app, "window.qmTyped >= " + std::to_string(typed), std::to_string(typed) + " keys handled");
    } else {
      type_then_click(app, typed_text, point, typed);
    }
    wait(app, "document.activeElement?.matches(" + js(subject) + ")", "the focus in Subject");
    EXPECT_EQ(value_of(app, to), typed_text) << trace(app);
    EXPECT_EQ(value_of(app, subject), "") << trace(app);
  }

  // A click made while the list shows picks the name under it.
  a_shown_name_is_picked(app, to, list, known);
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// A page busy for 1.5 s with a click: the key typed at once after it waits
// for that and no longer, whatever happens in between that the engine may
// merge, drop or reorder (the pointer crossing the window's edge either way,
// a second click, the window losing the focus); and nothing sent to keep the
// order reaches the page's listeners.
TEST_F(TypingOrder, AKeyTypedJustAfterAClickWaitsOnlyWhileThePageIsBusyWithTheClick) {
  AppDriver& app = start();
  const std::string subject = new_mail(app).second;
  day_page::watch_for_markers(app);
  // The first press armed holds the page's main thread for 1.5 s; each key
  // and the end of the hold are stamped on the page's clock.
  ASSERT_TRUE(day_page::eval(app, R"JS(
    window.qmHeld = [];
    window.qmKeys = [];
    window.addEventListener('mousedown', () => {
      if (!window.qmSlowPress) return;
      window.qmSlowPress = false;
      const end = performance.now() + 1500;
      while (performance.now() < end) {}
      window.qmHeld.push(performance.now());
    }, true);
    window.addEventListener('keydown', (e) => { if (e.key.length === 1) window.qmKeys.push(performance.now()); }, true);
    return true;
  )JS").get<bool>());
  const json point = centre_of(app, subject);
  const json edge = {{"x", 0}, {"y", point.at("y")}};
  struct Round {
    std::string what;
    std::function<void()> between;
  };
  const std::vector<Round> rounds = {
      {"the pointer leaving the window", [&] { app.cross_at(edge, "leave"); }},
      {"the pointer coming into the window", [&] { app.cross_at(edge, "enter"); }},
      {"a second click", [&] { app.click_at(point); }},
      {"the window losing the focus", [&] { app.lose_focus(); }},
  };
  std::string typed;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    day_page::eval(app, "window.qmSlowPress = true; window.qmHeld = []; window.qmKeys = []; return true;");
    const char key = static_cast<char>('k' + typed.size());
    app.click_at(point);
    app.type(std::string(1, key));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    round.between();
    typed += key;
    wait(app, "document.querySelector(" + js(subject) + ").value === " + js(typed), "the key in Subject");
    // A safety bound, not a measure: the hold, and room for a loaded machine.
    const json late = day_page::eval(app, "return window.qmKeys[0] - window.qmHeld[0];");
    EXPECT_LT(late.get<double>(), 8000) << "the key waited past the page's hold by " << late << " ms";
  }
  EXPECT_EQ(day_page::markers_seen(app), std::vector<std::string>{});
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// New mail while a message is open in the composer: a new, empty message,
// and the one before kept as a draft with what was typed.
TEST_F(TypingOrder, NewMailOverAnOpenMessageOpensANewOneAndKeepsTheOtherAsADraft) {
  AppDriver& app = start();
  day_page::click_button(app, "New mail");
  day_page::type_into(app, field(app, "To", "to"), "ann@partner.example");
  day_page::type_into(app, field(app, "Subject", "subject"), "First thoughts");
  day_page::click_button(app, "New mail");
  wait(app, "qmLabelled(" + js(kComposer) + ", 'To')?.value === '' && qmLabelled(" + js(kComposer) +
                ", 'Subject')?.value === ''",
       "a new, empty message");
  day_page::type_into(app, field(app, "To", "to"), "dora@partner.example");
  EXPECT_EQ(value_of(app, "[data-typing=\"to\"]"), "dora@partner.example");
  // The first is a draft, with what was typed in it.
  app.wait_for("(await window.__QUILLMERE__.invoke('list_drafts', {}))"
               ".some((d) => JSON.parse(d.content).subject === 'First thoughts')",
               "the first message saved as a draft");
  const json drafts = day_page::eval(app, "return await window.__QUILLMERE__.invoke('list_drafts', {});");
  int first = 0;
  for (const auto& d : drafts) {
    const json content = json::parse(d.at("content").get<std::string>());
    if (content.value("subject", "") == "First thoughts") {
      ++first;
      EXPECT_EQ(content.value("to", ""), "ann@partner.example");
    }
  }
  EXPECT_EQ(first, 1) << drafts.dump();
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// In the page: the text of each line the message's editor shows, and whether
// the screen shows exactly those lines, each where the editor places it.
const char* const kLongBodyLines = R"JS(
  const view = document.querySelector('[data-typing="body"]').editor.view;
  const held = [], placed = [];
  view.state.doc.forEach((n, pos) => { held.push(n.textContent); placed.push(view.nodeDOM(pos)); });
  const shown = [...view.dom.children];
  return { held, shown: shown.length === held.length && shown.every((e, i) => e === placed[i] && e.textContent === held[i]) };
)JS";

// A long message, as a long draft opens: real keys typed at the end of its
// first line and in its middle, a line broken in two and two lines joined
// change those lines on the screen and no other, and what goes out is the
// text the screen shows.
TEST_F(TypingOrder, KeysInALongMessageChangeTheirLinesOnScreenAndGoOutAsShown) {
  AppDriver& app = start();
  day_page::click_button(app, "New mail");
  day_page::type_into(app, field(app, "To", "to"), "ann@partner.example");
  day_page::type_into(app, field(app, "Subject", "subject"), "Sixty lines");
  const std::string body = field(app, "Message", "body");
  const std::string editor = "document.querySelector(" + js(body) + ").editor";
  day_page::eval(app, "let html = ''; for (let i = 1; i <= 60; ++i) html += '<p>Line ' + i + '</p>'; " + editor +
                          ".commands.setContent(html, { emitUpdate: true }); return true;");
  // The caret at the start or the end of the line reading `text`, in the
  // editor's state and on the screen, before any key is sent. Focusing the
  // editor from code puts the page's caret at the start of the text until
  // the editor puts it back where its state has it, in the next frame at the
  // latest. A key that comes first, once the page has been held up for
  // 200 ms, goes in at the start, and the editor takes the start as its
  // place. So the caret is placed again until it is found in its place.
  const auto caret_at = [&](const std::string& text, bool end) {
    wait(app, "(() => { const ed = " + editor + "; let at = -1; ed.state.doc.forEach((n, pos) => {"
              " if (at < 0 && n.textContent === " + js(text) + ") at = pos + 1 + (" +
              (end ? "n.content.size" : "0") + "); }); if (at < 0) return false;"
              " const s = getSelection(), sel = ed.state.selection;"
              " if (ed.view.hasFocus() && sel.empty && sel.from === at && s.isCollapsed && s.focusNode &&"
              " ed.view.posAtDOM(s.focusNode, s.focusOffset) === at) return true;"
              " ed.commands.setTextSelection(at); ed.commands.focus(); return false; })()",
         std::string("the caret at the ") + (end ? "end" : "start") + " of " + text);
  };
  const auto lines_become = [&](const std::vector<std::pair<int, std::string>>& changed, std::size_t count,
                                const std::string& what) {
    std::string expected;
    for (const auto& [index, text] : changed) expected += " && l.held[" + std::to_string(index) + "] === " + js(text);
    wait(app, "(() => { const l = (() => {" + std::string(kLongBodyLines) + "})(); return l.held.length === " +
                  std::to_string(count) + expected + "; })()",
         what);
    const json lines = day_page::eval(app, kLongBodyLines);
    EXPECT_TRUE(lines.at("shown").get<bool>()) << what << ": " << lines.dump();
  };

  caret_at("Line 1", true);
  app.type("abc");
  lines_become({{0, "Line 1abc"}, {1, "Line 2"}}, 60, "keys at the end of the first line");
  caret_at("Line 30", true);
  app.type("xyz");
  app.press("Enter");
  app.type("new");
  lines_become({{29, "Line 30xyz"}, {30, "new"}, {31, "Line 31"}}, 61, "a line broken in the middle");
  caret_at("Line 45", false);
  app.press("BackSpace");
  lines_become({{44, "Line 44Line 45"}, {45, "Line 46"}}, 60, "two lines joined");
  caret_at("Line 60", true);
  app.type("!");
  lines_become({{59, "Line 60!"}, {0, "Line 1abc"}}, 60, "a key at the end");

  app.click(button(app, "Send"));
  ASSERT_TRUE(DayServers::eventually([&] { return !servers.smtp.messages().empty(); })) << "nothing reached the SMTP server";
  const std::string sent = servers.smtp.messages().at(0).data;
  std::size_t at = 0;
  for (const std::string text : {"Line 1abc", "Line 30xyz", "new", "Line 31", "Line 44Line 45", "Line 60!"}) {
    at = sent.find(text, at);
    ASSERT_NE(at, std::string::npos) << "\"" << text << "\" is not sent in its place:\n" << sent;
  }
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
