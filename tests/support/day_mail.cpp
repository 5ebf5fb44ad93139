/*
 * Builds the same mailbox on every run from fixed text tables and a seeded number sequence, as raw
 * RFC 5322 messages in DayMail::messages, and records in DayMail's fields the subjects, ids, paths
 * and counts that tests look up afterwards. Every message goes through head_of, which writes the
 * Authentication-Results, From, To, Subject, Date and Message-ID lines; plain, alternative,
 * html_message or a hand-built multipart body then follows. make_day_mail fills its sections in a
 * fixed order, and both the shared Sequence and the Message-ID counter advance along that order,
 * so reordering sections or adding a choice changes later senders, words and ids.
 */
#include "support/day_mail.hpp"

#include <array>
#include <cstdint>
#include <ctime>

namespace testing_support {
namespace {

// Monday 14 December 2026, 08:00 UTC: the morning the day's mail arrived by.
constexpr long long kMorning = 1797235200;

// English names without the locale's help, as RFC 5322 writes them.
std::string rfc5322_date(long long when) {
  // Indexed by tm_wday, where 0 is Sunday; the months below are indexed by the zero-based tm_mon,
  // so 11 picks "Dec".
  static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[64];
  // tm_year counts from 1900, so 126 prints as 2026; the zone is always written +0000 because
  // gmtime_r gives UTC.
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

// Everything after the first '@'; with no '@', find gives npos, npos + 1 wraps to 0, and the whole
// string comes back.
std::string domain_of(const std::string& address) { return address.substr(address.find('@') + 1); }

// The receiving server's verdict: everything passes, aligned with the From
// domain, unless `dmarc` says otherwise.
std::string auth_results(const std::string& from, const std::string& dmarc = "pass") {
  const std::string domain = domain_of(from);
  // Any verdict other than "pass" also fails SPF and DKIM, so dmarc "fail" yields spf=fail,
  // dkim=fail and dmarc=fail together.
  const std::string dkim = dmarc == "pass" ? "pass" : "fail";
  // Each result after the first goes on a continuation line starting with a space, which folds
  // them all into one header field.
  return std::string("Authentication-Results: ") + DayMail::auth_server + ";\n spf=" + dkim +
         " smtp.mailfrom=" + domain + ";\n dkim=" + dkim + " header.d=" + domain + ";\n dmarc=" + dmarc +
         " header.from=" + domain + "\n";
}

std::string head_of(const MailHead& h) {
  // An empty display name leaves just "<address>"; `extra` comes last and must end in its own
  // newline, since callers append Content-Type right after it.
  return auth_results(h.from, h.dmarc) + "From: " + (h.from_name.empty() ? "" : "\"" + h.from_name + "\" ") + "<" +
         h.from + ">\nTo: <" + h.to + ">\nSubject: " + h.subject + "\nDate: " + rfc5322_date(h.time) +
         "\nMessage-ID: <" + h.id + ">\nMIME-Version: 1.0\n" + h.extra;
}

std::string plain(const MailHead& h, const std::string& body) {
  // The empty line after the transfer encoding ends the header block; the body follows unchanged.
  return head_of(h) + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body;
}

std::string alternative(const MailHead& h, const std::string& text, const std::string& html, const std::string& boundary) {
  // Each part opens with "--" plus the boundary, and the closing line adds a trailing "--"; the
  // boundary must not occur in either text.
  return head_of(h) + "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\n\n--" + boundary +
         "\nContent-Type: text/plain; charset=utf-8\n\n" + text + "\n--" + boundary +
         "\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n--" + boundary + "--\n";
}

// A deterministic sequence for choosing senders and words.
struct Sequence {
  std::uint32_t state;
  std::uint32_t next(std::uint32_t below) {
    // Unsigned arithmetic wraps, so this is a linear congruential step modulo 2^32; each call
    // advances the state, so the order of calls fixes every later choice.
    state = state * 1664525u + 1013904223u;
    // The low bits of such a step repeat with short periods, so the upper 24 bits are used;
    // `below` must be nonzero.
    return (state >> 8) % below;
  }
};

struct Person {
  const char* name;
  const char* address;
};

// Sixteen senders; next(kPeople.size()) picks among all of them, while the conversation and the
// acted-on messages take fixed entries by index, so reordering the table changes those messages.
constexpr std::array<Person, 16> kPeople{{
    {"Maren Holt", "maren.holt@fjordline-works.example"},
    {"Tobias Quint", "tobias.quint@fjordline-works.example"},
    {"Ines Carvalho", "ines@carvalho-design.example"},
    {"Rafael Okafor", "rafael.okafor@harbourlabs.example"},
    {"Yuki Tanabe", "yuki.tanabe@harbourlabs.example"},
    {"Greta Lindqvist", "greta@lindqvist.example"},
    {"Omar Haddad", "omar.haddad@fjordline-works.example"},
    {"Priya Raman", "priya.raman@kestrel-analytics.example"},
    {"Lukas Brandt", "lukas@brandt-family.example"},
    {"Chloe Martin", "chloe.martin@atelier-sud.example"},
    {"Sven Aalto", "sven.aalto@harbourlabs.example"},
    {"Nadia Petrova", "nadia@petrova-translations.example"},
    {"Facilities Desk", "facilities@fjordline-works.example"},
    {"Bookshop Ahoy", "orders@bookshop-ahoy.example"},
    {"City Library", "loans@citylibrary.example"},
    {"Dr. Anja Weiss", "praxis@weiss-dental.example"},
}};

constexpr std::array<const char*, 24> kTopics{
    "Notes from Thursday",      "Draft timeline",        "Coffee on Friday?",     "Invoice question",
    "The harbour photos",       "Room booking",          "Weekly numbers",        "Quick favour",
    "Train times",              "Feedback on chapter 3", "Parking next week",     "Your order has shipped",
    "Reminder: due soon",       "Minutes",               "Holiday plans",         "Printer on floor 2",
    "Translation sample",       "Dinner Saturday",       "Test results",          "Re: the lamp",
    "Appointment confirmation", "Slides for Monday",     "Lunch and learn",       "Supplier call"};

// The conversation and the acted-on messages use the first entries by index.
constexpr std::array<const char*, 12> kSentences{
    "I had another look at this over the weekend and I think we are close.",
    "Could you send me the latest version when you have a moment?",
    "The meeting moved to half past ten, same room as last time.",
    "Thanks again for your help with the numbers, they added up in the end.",
    "Let me know if anything in the attached plan looks wrong to you.",
    "We will need a decision by the end of the week, ideally sooner.",
    "I spoke to the supplier and they can deliver on the 18th.",
    "No rush on this, it can wait until after the holidays.",
    "The figures for November are better than we expected.",
    "Please bring the signed form with you on the day.",
    "I left the keys at the front desk under your name.",
    "Have a good evening, and see you tomorrow.",
};

}  // namespace

// Unlike plain, no transfer encoding is declared; the HTML follows the blank line with one newline
// added.
std::string html_message(const MailHead& head, const std::string& html) {
  return head_of(head) + "Content-Type: text/html; charset=utf-8\n\n" + html + "\n";
}

std::size_t DayMail::inbox_count() const {
  std::size_t n = 0;
  // A bool adds as 0 or 1. For the day as built this is 401: 380 ordinary, 1 reply, 4
  // conversation, 1 attachment, 6 newsletter, 1 look-alike, 3 list and 5 acted-on messages.
  for (const StoredMessage& m : messages) n += m.folder == "INBOX";
  return n;
}

std::size_t DayMail::unread_inbox_count() const {
  std::size_t n = 0;
  // For the day as built this is 52: the 40 newest ordinary messages, the reply, the last two of
  // the conversation, the attachment message, the first newsletter, the look-alike, the first list
  // message and the five acted-on ones.
  for (const StoredMessage& m : messages) n += m.folder == "INBOX" && !m.seen;
  return n;
}

DayMail make_day_mail(const std::string& user, const std::string& web) {
  DayMail day;
  // Fixed seed: every run draws the same senders, topics and sentences.
  Sequence seq{20261214u};
  int serial = 0;
  // Each message's stored time matches its Date header because every caller passes the same `time`
  // to both.
  auto add = [&](std::string raw, long long time, bool seen, const std::string& folder = "INBOX") {
    day.messages.push_back(StoredMessage{folder, std::move(raw), seen, time});
  };
  // One counter for the whole day, so ids are unique across sections: the first is
  // "day-1@<domain>", the next "day-2@...".
  auto next_id = [&](const std::string& domain) { return "day-" + std::to_string(++serial) + "@" + domain; };

  // Ordinary mail: the last two weeks, one every 50 minutes going back from
  // the morning; the newest forty unread. Five mention the search word.
  day.search_word = "quartzite";
  constexpr int kPlain = 380;
  for (int i = 0; i < kPlain; ++i) {
    const Person& p = kPeople[seq.next(kPeople.size())];
    // i = 0 is ten minutes before the morning, and each step goes back 3000 s; i = 379 lands
    // 1,137,600 s, about 13 days, earlier.
    const long long time = kMorning - 600 - 3000LL * i;
    // The index in brackets makes every ordinary subject unique even when topics repeat.
    MailHead h{p.name, p.address, user, std::string(kTopics[seq.next(kTopics.size())]) + " (" + std::to_string(i) + ")",
           next_id(domain_of(p.address)), time};
    std::string body = "Hello,\n\n";
    // Five sequence draws per message in all: sender, topic and three sentences.
    for (int s = 0; s < 3; ++s) body += std::string(kSentences[seq.next(kSentences.size())]) + "\n";
    // Matches at i = 5, 78, 151, 224, 297 and 370; search_hits counts each one as it is written.
    if (i % 73 == 5) {
      body += "The " + day.search_word + " samples arrived today.\n";
      ++day.search_hits;
    }
    // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) about
    // "literal" + a temporary string at -O2.
    body += '\n';
    body += p.name;
    body += '\n';
    // seen is true from i = 40 on, so the 40 newest are unread.
    add(plain(h, body), time, i >= 40);
  }

  // The message the user answers.
  {
    // 120 s before the morning, newer than every other message of the day.
    const long long time = kMorning - 120;
    day.reply_subject = "Can you review the venue contract?";
    day.reply_from = "maren.holt@fjordline-works.example";
    day.reply_id = next_id("fjordline-works.example");
    add(plain({"Maren Holt", day.reply_from, user, day.reply_subject, day.reply_id, time},
              "Hi,\n\nThe venue sent the contract for the spring offsite. Could you read clause 4 before I sign?\n\n"
              "Thanks,\nMaren\n"),
        time, false);
  }

  // The conversation: four messages, each answering the one before.
  {
    day.conversation_subject = "Budget for the spring offsite";
    // Three distinct senders, the first speaking twice; the entries are taken from the people
    // table by index.
    const std::array<Person, 4> voices{kPeople[1], kPeople[3], kPeople[1], kPeople[7]};
    std::string references;
    for (std::size_t k = 0; k < voices.size(); ++k) {
      // Fifteen minutes apart, starting two hours before the morning, so the messages run oldest
      // first, the order conversation_ids keeps.
      const long long time = kMorning - 7200 + 900 * static_cast<long long>(k);
      std::string id = next_id(domain_of(voices[k].address));
      std::string extra;
      // Built before this message's id is pushed: In-Reply-To names the previous message and
      // References lists every earlier one, so at k = 2 it holds the first two ids, each after a
      // space.
      if (k > 0) extra = "In-Reply-To: <" + day.conversation_ids.back() + ">\nReferences:" + references + "\n";
      add(plain({voices[k].name, voices[k].address, user, (k == 0 ? "" : "Re: ") + day.conversation_subject, id, time,
                 extra},
                "Step " + std::to_string(k + 1) + " of the budget talk: " + kSentences[k] + "\n"),
          time, k < 2);
      day.conversation_ids.push_back(id);
      references += " <" + id + ">";
    }
  }

  // Attachments: a PDF and a picture.
  {
    const long long time = kMorning - 1800;
    day.attachment_subject = "Floor plan and photo of the venue";
    day.attachment_names = {"floor-plan.pdf", "venue.png"};
    const std::string b = "mixed-venue-0001";
    MailHead h{"Ines Carvalho", "ines@carvalho-design.example", user, day.attachment_subject,
           next_id("carvalho-design.example"), time};
    // Assembled by hand: a text part, then two attachments whose filenames must stay in step with
    // attachment_names.
    std::string raw = head_of(h) + "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b +
                      "\nContent-Type: text/plain; charset=utf-8\n\nThe plan and a photo, as promised.\n\nInes\n--" + b +
                      "\nContent-Type: application/pdf; name=\"floor-plan.pdf\"\nContent-Disposition: attachment;"
                      " filename=\"floor-plan.pdf\"\nContent-Transfer-Encoding: base64\n\n"
                      "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDwvVHlwZS9DYXRhbG9nPj4KZW5kb2JqCnRyYWlsZXIKPDwvUm9vdCAxIDAgUj4+CiUlRU9GCg==\n--" +
                      b +
                      "\nContent-Type: image/png; name=\"venue.png\"\nContent-Disposition: attachment; filename=\"venue.png\"\n"
                      "Content-Transfer-Encoding: base64\n\n" +
                      DayMail::pixel_png_base64 + "\n--" + b + "--\n";
    add(raw, time, false);
  }

  // Newsletters: the one the test opens, and a few older issues. Their
  // images and links all point at the web server.
  for (int issue = 0; issue < 6; ++issue) {
    // One issue per day going back; issue 0 is five minutes before the morning and is the only
    // unread one.
    const long long time = kMorning - 300 - 86400LL * issue;
    const std::string tag = "issue" + std::to_string(issue);
    const std::string subject =
        issue == 0 ? "Northwind Weekly: the winter issue" : "Northwind Weekly #" + std::to_string(50 - issue);
    const std::string id = next_id("news.northwind-weekly.example");
    const std::string hero = "/img/" + tag + "/hero.png";
    const std::string pixel = "/img/" + tag + "/open.gif";
    const std::string link = "/t/" + tag + "/story";
    const std::string link_text = "Read the full story";
    // The HTML link carries the r tag and a utm parameter, while the text part links the bare
    // path; image sources carry a ?u= query that the recorded paths leave out.
    const std::string html =
        "<!DOCTYPE html><html><head><style>body{font-family:sans-serif} .hero{width:320px}</style></head><body>"
        "<h1>Northwind Weekly</h1><p><img class=\"hero\" alt=\"Snow over the harbour\" src=\"" + web + hero +
        "\"></p><p>This week: the harbour under snow, a visit to the lighthouse keepers and the best soup in town.</p>"
        "<p><a href=\"" + web + link + "?r=" + tag + "&amp;utm_source=newsletter\">" + link_text + "</a></p>"
        "<p><a href=\"" + web + "/t/" + tag + "/prefs\">Email preferences</a></p>"
        "<img width=\"1\" height=\"1\" alt=\"\" src=\"" + web + pixel + "?u=reader\"></body></html>";
    // The boundary "alt-" plus the tag differs for each issue.
    add(alternative({"Northwind Weekly", "news@news.northwind-weekly.example", user, subject, id, time},
                    "Northwind Weekly\n\nThis week: the harbour under snow.\n" + link_text + ": " + web + link + "\n",
                    html, "alt-" + tag),
        time, issue > 0);
    // Both path lists gain two entries per issue, twelve each in all, without the web base or any
    // query.
    day.all_image_paths.insert(day.all_image_paths.end(), {hero, pixel});
    day.all_link_paths.insert(day.all_link_paths.end(), {link, "/t/" + tag + "/prefs"});
    if (issue == 0) {
      day.newsletter_subject = subject;
      day.newsletter_id = id;
      day.newsletter_images = {hero, pixel};
      day.newsletter_link = link;
      // The HTML link's query up to its "&amp;", e.g. "?r=issue0".
      day.newsletter_link_query = "?r=" + tag;
      day.newsletter_link_text = link_text;
    }
  }

  // The look-alike: a name that claims the brand, an address that is not
  // the brand's, and a DMARC failure at the user's own receiving server.
  {
    const long long time = kMorning - 900;
    day.lookalike_subject = "Your account has been limited";
    day.lookalike_brand = "PayPal";
    day.lookalike_name = "PayPal Security";
    day.lookalike_from = "service@account-review-center.example";
    // The empty extra keeps the argument order so that "fail" reaches dmarc, which makes
    // auth_results fail SPF and DKIM as well.
    add(plain({day.lookalike_name, day.lookalike_from, user, day.lookalike_subject, next_id("account-review-center.example"),
               time, "", "fail"},
              "Dear customer,\n\nWe noticed unusual activity. Confirm your details within 24 hours.\n"),
        time, false);
  }

  // List mail with one-click unsubscribe (RFC 8058): the HTTPS address and
  // the Post header, covered by a passing, aligned DKIM signature.
  {
    day.list_from = "club@trailrunners.example";
    day.unsubscribe_path = "/unsubscribe/one-click";
    for (int k = 0; k < 3; ++k) {
      const long long time = kMorning - 2400 - 86400LL * k;
      const std::string subject = k == 0 ? "Trail Runners: Sunday route and meeting point" : "Trail Runners digest " +
                                                                                                 std::to_string(k);
      const std::string id = next_id("trailrunners.example");
      // Two unsubscribe addresses, HTTPS first, then mailto; the Post header marks the HTTPS one
      // as one-click. The passing, aligned DKIM result comes from the default
      // Authentication-Results, with no extra header.
      const std::string extra = "List-Id: Trail Runners <members.trailrunners.example>\n"
                                "List-Unsubscribe: <" + web + day.unsubscribe_path +
                                "?member=test-reader&list=members>, <mailto:leave@trailrunners.example?subject=leave>\n"
                                "List-Unsubscribe-Post: List-Unsubscribe=One-Click\n";
      add(plain({"Trail Runners Club", day.list_from, user, subject, id, time, extra},
                "Sunday we run the coastal loop, 14 km. Meet at the old pier at 9.\n"),
          time, k > 0);
      if (k == 0) {
        day.list_subject = subject;
        day.list_id = id;
      }
    }
  }

  // The messages the actions step works on.
  {
    // subject points at the DayMail field the loop fills, so one table both sets the expected
    // subjects and makes the messages.
    struct Acted {
      std::string* subject;
      const char* text;
      const Person& who;
    };
    day.block_from = "deals@megasale-outlet.example";
    // Must keep the same address as block_from; it lives until the loop ends, which the reference
    // in Acted needs.
    const Person seller{"MegaSale Outlet", "deals@megasale-outlet.example"};
    const std::array<Acted, 5> acted{{{&day.move_subject, "Offsite venue shortlist", kPeople[5]},
                                      {&day.delete_subject, "Old parking rota", kPeople[12]},
                                      {&day.flag_subject, "Sign the expense form", kPeople[6]},
                                      {&day.read_subject, "Library books due", kPeople[14]},
                                      {&day.block_subject, "Last chance: 80% off everything", seller}}};
    for (std::size_t k = 0; k < acted.size(); ++k) {
      // Five to nine minutes before the morning, in the table's order.
      const long long time = kMorning - 60 * static_cast<long long>(5 + k);
      *acted[k].subject = acted[k].text;
      add(plain({acted[k].who.name, acted[k].who.address, user, acted[k].text, next_id(domain_of(acted[k].who.address)),
                 time},
                std::string(kSentences[k]) + "\n"),
          time, false);
    }
  }

  // Some filed mail, so the folder list has more than the inbox.
  for (int i = 0; i < 20; ++i) {
    // Drawn after every other section, so it continues the sequence where the ordinary mail left
    // it.
    const Person& p = kPeople[seq.next(kPeople.size())];
    // Thirty days back, then an hour apart; all are read and filed in Archive rather than INBOX.
    const long long time = kMorning - 30LL * 86400 - 3600LL * i;
    add(plain({p.name, p.address, user, "Archived note " + std::to_string(i), next_id(domain_of(p.address)), time},
              std::string(kSentences[seq.next(kSentences.size())]) + "\n"),
        time, true, "Archive");
  }
  return day;
}

}  // namespace testing_support
