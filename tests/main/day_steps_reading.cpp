// Step 2: reading. Search and its filters, the HTML newsletter whose remote
// images wait for "Show images", a link that leaves through the link page
// for the desktop's browser, and the look-alike sender's warning.

#include <gtest/gtest.h>

#include "support/day_page.hpp"
#include "day_steps.hpp"
#include "support/fake_browser.hpp"

using day_page::click_button;
using day_page::js;
using day_page::wait;

namespace {

void search_and_filter(Day& day) {
  auto& app = *day.app;
  const auto& mail = day.servers.mail;

  // A word a handful of messages hold in their text.
  day_page::search(app, mail.search_word, static_cast<int>(mail.search_hits));
  EXPECT_EQ(day_page::row_subjects(app).size(), mail.search_hits);

  // "venue" is in three messages; only one has attachments.
  const std::string venue = "qmRows().length === 3 && [" + js(mail.reply_subject) + ", " + js(mail.move_subject) + ", " +
                            js(mail.attachment_subject) + "].every((s) => qmRows().some((r) => qmSubject(r) === s))";
  day_page::search(app, "venue");
  wait(app, venue, "the three venue results");
  click_button(app, "Has attachment");
  wait(app, "qmRows().length === 1", "one result with attachments");
  EXPECT_EQ(day_page::row_subjects(app), std::vector<std::string>{mail.attachment_subject});
  EXPECT_TRUE(day_page::eval(app, "return qmRows()[0].querySelector('[aria-label=\"Has attachment\"]') !== null;")
                  .get<bool>());
  click_button(app, "Has attachment");
  wait(app, venue, "every venue result again");
  day_page::clear_search(app);
}

void newsletter_images_wait(Day& day) {
  auto& app = *day.app;
  auto& web = day.servers.web;
  const auto& mail = day.servers.mail;

  day_page::open_message(app, mail.newsletter_subject);
  // Its pictures wait as stand-ins holding their alt text until they are allowed.
  wait(app, "qmFrame() && qmFrame().readyState === 'complete' && qmFrame().querySelector('[data-held-picture]') !== null",
       "the newsletter drawn in its frame");
  // The page has the whole message: nothing was asked of the web server,
  // not even a connection.
  EXPECT_TRUE(web.requests().empty()) << web.requests().front().target;
  EXPECT_EQ(day.servers.web_connections(), 0u);
  const auto shown = day_page::eval(app, R"JS(
    const pane = document.querySelector('section[aria-label="Reading pane"]');
    return {
      hidden: pane.textContent.includes('Images from the internet are hidden to protect your privacy.'),
      note: [...pane.querySelectorAll('p')].map((p) => p.textContent).find((t) => t.startsWith('Privacy:')) ?? '',
      loaded: [...qmFrame().images].filter((i) => i.complete && i.naturalWidth > 0).length,
    };)JS");
  EXPECT_TRUE(shown["hidden"].get<bool>());
  // The one-pixel open tracker is gone, and the link's tracking parameter.
  EXPECT_EQ(shown["note"], "Privacy: 1 tracking image removed, tracking removed from 1 link.");
  EXPECT_EQ(shown["loaded"], 0);
  app.screenshot("02a-newsletter-before-images");

  click_button(app, "Show images");
  wait(app, "[...qmFrame().images].some((i) => i.complete && i.naturalWidth > 0)", "the newsletter's picture loaded");
  EXPECT_EQ(web.requests_to(mail.newsletter_images[0]).size(), 1u);
  // The removed tracker is never asked for, even with images shown.
  EXPECT_TRUE(web.requests_to(mail.newsletter_images[1]).empty());
  EXPECT_FALSE(day_page::eval(app, "return document.querySelector('section[aria-label=\"Reading pane\"]')"
                                   ".textContent.includes('Images from the internet are hidden');")
                   .get<bool>());
}

void link_reaches_browser(Day& day, testing_support::FakeBrowser& browser) {
  auto& app = *day.app;
  const auto& mail = day.servers.mail;

  // Focus the link inside the message and follow it with the keyboard, as
  // a person tabbing through the message would.
  ASSERT_TRUE(day_page::eval(app, "const a = [...qmFrame().querySelectorAll('a')].find((x) => x.textContent === " +
                                      js(mail.newsletter_link_text) + "); if (!a) return false; a.focus(); return true;")
                  .get<bool>());
  app.press("Enter");
  const auto opened = browser.wait_for(1);
  ASSERT_EQ(opened.size(), 1u) << "the desktop's browser was not asked to open the link";
  EXPECT_EQ(opened[0], day.servers.web.url(mail.newsletter_link + mail.newsletter_link_query));
  // The program itself never fetched the link (the newsletter's own pictures
  // may still be loading: they were allowed); the message is shown again.
  EXPECT_TRUE(day.servers.web.requests_to(mail.newsletter_link).empty());
  wait(app, "qmFrame() && qmFrame().location.href === 'about:srcdoc' && qmFrame().readyState === 'complete'",
       "the message back in its frame");
  EXPECT_EQ(day_page::eval(app, "return location.protocol;"), "quillmere:");
}

void lookalike_warned(Day& day) {
  auto& app = *day.app;
  const auto& mail = day.servers.mail;
  day_page::open_message(app, mail.lookalike_subject);
  // In the list: the row's warning sign.
  wait(app, "qmRows().some((r) => qmSubject(r) === " + js(mail.lookalike_subject) +
                " && r.querySelector('[aria-label=\"Suspicious message\"]'))",
       "the look-alike row's warning sign");
  wait(app, "document.querySelector('article[aria-label=\"Message\"] [role=\"alert\"]') !== null",
       "the look-alike's warning banner");
  click_button(app, "Details");
  wait(app, "document.querySelector('article[aria-label=\"Message\"] [role=\"alert\"] ul') !== null",
       "the warning's reasons");
  const auto reasons = day_page::eval(
      app, "return [...document.querySelectorAll('article[aria-label=\"Message\"] [role=\"alert\"] li')]"
           ".map((li) => li.textContent);");
  ASSERT_GE(reasons.size(), 2u) << reasons.dump();
  EXPECT_EQ(reasons[0],
            "Your mail server could not confirm who sent this (DMARC, DKIM and SPF failed). The sender's address may be "
            "forged.");
  EXPECT_EQ(reasons[1], "The sender's name says \"" + mail.lookalike_brand + "\", but the address " +
                            mail.lookalike_from + " does not belong to " + mail.lookalike_brand + ".");
  // An ordinary sender gets no warning.
  day_page::open_message(app, mail.reply_subject);
  EXPECT_TRUE(day_page::eval(app, "return document.querySelector('article[aria-label=\"Message\"] [role=\"alert\"]') === null;")
                  .get<bool>());
}

}  // namespace

void read_and_search(Day& day) {
  testing_support::FakeBrowser browser(day.home);
  day.app->trust(day.servers.web);
  search_and_filter(day);
  newsletter_images_wait(day);
  link_reaches_browser(day, browser);
  lookalike_warned(day);
  day_page::clear_search(*day.app);
  end_step(day, 2, "read-and-search");
}
