// The add-account form's guessed server names in the whole program, with real
// clicks and keys: typing the address guesses "imap." and "smtp." of its
// domain; a click into a guess the person has not touched, wherever in its
// text it falls, takes the whole guess as Tab does, so what is typed replaces
// it. The
// account is then added against the real servers with the names typed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_driver.hpp"
#include "support/day_fixture.hpp"
#include "support/day_page.hpp"

namespace {

using day_page::choose;
using day_page::form_field;
using day_page::js;
using nlohmann::json;
using testing_support::AppDriver;
using testing_support::Dovecot;

class ServerGuess : public testing_support::DayFixture {};

// A point inside the text the field `css` shows, after its first
// `characters` characters and half the next one: where a person clicks to
// put the caret into the middle of a name.
json inside_text(AppDriver& app, const std::string& css, int characters) {
  app.centre(css);  // laid out, standing still and clickable
  return app.eval("const e = document.querySelector(" + js(css) + "); const s = getComputedStyle(e);"
                  " const c = document.createElement('canvas').getContext('2d'); c.font = s.font;"
                  " const before = c.measureText(e.value.slice(0, " + std::to_string(characters) + ")).width;"
                  " const next = c.measureText(e.value.charAt(" + std::to_string(characters) + ")).width;"
                  " const r = e.getBoundingClientRect();"
                  " return { x: r.left + e.clientLeft + parseFloat(s.paddingLeft) + before + next / 2,"
                  "          y: r.top + r.height / 2 };");
}

// Clicks into the guess at `point`, types `text` and waits until the page
// has every key; answers what the field holds then.
std::string click_and_type(AppDriver& app, const std::string& css, const json& point, const std::string& text) {
  app.click_at(point);
  app.wait_for("document.activeElement === document.querySelector(" + js(css) + ")", "the focus in " + css);
  app.type(text);
  // Every key has arrived once the text stands whole in the field, whatever it replaced or not.
  app.wait_for("document.querySelector(" + js(css) + ").value.includes(" + js(text) + ")", "the keys typed into " + css);
  return app.eval("return document.querySelector(" + js(css) + ").value;").get<std::string>();
}

TEST_F(ServerGuess, TypingAfterAClickIntoAGuessedServerNameReplacesIt) {
  AppDriver app(home.path(), {"SSL_CERT_FILE=" + servers.ca_bundle()});
  app.wait_for("!!document.querySelector('[aria-label=\"Welcome to Quillmere\"]')", "the welcome screens");
  app.click_button("Get started");
  app.click_button("Other mail account");

  const std::string address = form_field(app, "Email address");
  app.click(address);
  app.type(Dovecot::user);
  const std::string incoming = form_field(app, "Incoming server (IMAP)");
  app.wait_for("document.querySelector(" + js(incoming) + ").value === 'imap.example.com'", "the guessed IMAP server");

  // Into the middle of "imap.exa|mple.com".
  EXPECT_EQ(click_and_type(app, incoming, inside_text(app, incoming, 8), "127.0.0.1"), "127.0.0.1");
  // The SMTP guess reached by Tab from the IMAP port, past its encryption.
  const std::string outgoing = form_field(app, "Outgoing server (SMTP)");
  EXPECT_EQ(app.eval("return document.querySelector(" + js(outgoing) + ").value;"), "smtp.example.com");
  day_page::click_to_type(app, form_field(app, "Incoming server (IMAP) port"));
  app.press("Tab");
  app.press("Tab");
  app.wait_for("document.activeElement === document.querySelector(" + js(outgoing) + ")", "the focus in SMTP by Tab");
  app.type("127.0.0.1");
  app.wait_for("document.querySelector(" + js(outgoing) + ").value.includes('127.0.0.1')", "the keys typed into SMTP");
  EXPECT_EQ(app.eval("return document.querySelector(" + js(outgoing) + ").value;"), "127.0.0.1");

  // Typed by hand now: a click puts the caret where it falls, as anywhere.
  const json point = inside_text(app, incoming, 3);
  app.click_at(point);
  app.wait_for("document.activeElement === document.querySelector(" + js(incoming) + ")", "the focus back in IMAP");
  EXPECT_EQ(app.eval("const e = document.querySelector(" + js(incoming) + "); return e.selectionEnd - e.selectionStart;"),
            0);

  // The names typed reach the servers: the account is added with them.
  choose(app, form_field(app, "Incoming server (IMAP) encryption"), "tls");
  app.fill(form_field(app, "Incoming server (IMAP) port"), std::to_string(servers.imap.imaps_port()));
  choose(app, form_field(app, "Outgoing server (SMTP) encryption"), "starttls");
  app.fill(form_field(app, "Outgoing server (SMTP) port"), std::to_string(servers.smtp.port()));
  app.fill(form_field(app, "Password"), Dovecot::password);
  app.click("[role=dialog] form button[type=submit]");
  const std::string added = "document.querySelector('[role=group][aria-label^=\"Step \"]')?.getAttribute('aria-label') === "
                           "'Step 3 of 4: Look'";
  app.wait_for(added + " || !!document.querySelector('[role=dialog] [role=alert]')?.textContent.trim()",
               "the account added, or its refusal");
  ASSERT_EQ(app.eval("return document.querySelector('[role=dialog] [role=alert]')?.textContent ?? null;"), nullptr);
  const json accounts = app.eval("return await window.__QUILLMERE__.invoke('list_accounts');");
  ASSERT_EQ(accounts.size(), 1u) << accounts.dump();
  EXPECT_EQ(accounts[0]["address"], Dovecot::user);
  EXPECT_GE(servers.imap.logins(Dovecot::user, 1), 1) << servers.imap.log();
  app.screenshot("server-guess");
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
