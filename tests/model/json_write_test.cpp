// Golden JSON texts of the records sent to the page and kept in columns:
// member order, nulls, empty arrays, no white space.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/json_write.hpp"

namespace {

// One case: the label printed on failure, the text the writer produced, and the exact text
// required. Comparing whole strings checks member order, spacing, null spelling and escaping in
// one step.
struct Golden {
  const char* what;
  std::string actual;
  std::string expected;
};

// Sets every non-optional summary member. Categories, snooze time and auth stay at their defaults,
// so the head prefix below can be shared by all four cases, and the optional members show as []
// and null.
MessageSummary sample_summary() {
  MessageSummary m;
  m.id = 41;
  m.account_id = 2;
  m.folder_id = 7;
  m.folder_name = "INBOX";
  m.account_address = "me@example.org";
  m.from_name = "Ann";
  m.from_address = "ann@example.com";
  m.to = "Me <me@example.org>";
  m.subject = "Hi";
  m.preview = "Hello";
  m.date = 1700000000;
  m.unread = true;
  m.flagged = false;
  m.pinned = true;
  m.focused = true;
  m.has_attachment = false;
  return m;
}

// An empty std::optional is written as null, not left out. Vectors become arrays in element order,
// an empty vector gives exactly "[]", and an empty name stays "".
TEST(JsonWrite, AccountsFoldersAndContacts) {
  const std::vector<Golden> cases = {
      {"account without learned server", model::to_json(Account{3, "a@b.c", "A", "imap", std::nullopt}),
       R"({"id":3,"address":"a@b.c","displayName":"A","kind":"imap","authServer":null})"},
      {"gmail account", model::to_json(Account{4, "g@gmail.com", "G", "gmail", "mx.google.com"}),
       R"({"id":4,"address":"g@gmail.com","displayName":"G","kind":"gmail","authServer":"mx.google.com"})"},
      {"folder list",
       model::to_json(std::vector<Folder>{{1, 3, "INBOX", "inbox", true, 12, std::nullopt},
                                          {2, 3, "Stuff", "custom", false, 0, 1}}),
       R"([{"id":1,"accountId":3,"name":"INBOX","role":"inbox","favorite":true,"unread":12,"parentId":null},)"
       R"({"id":2,"accountId":3,"name":"Stuff","role":"custom","favorite":false,"unread":0,"parentId":1}])"},
      {"empty list", model::to_json(std::vector<Contact>{}), "[]"},
      {"contacts", model::to_json(std::vector<Contact>{{"", "x@y.z"}, {"Zed", "z@y.z"}}),
       R"([{"name":"","address":"x@y.z"},{"name":"Zed","address":"z@y.z"}])"},
  };
  // Each failure carries its case label, which is the only way to tell cases apart within the
  // list.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(JsonWrite, MessageSummaryAndDetail) {
  MessageSummary plain = sample_summary();
  MessageSummary full = sample_summary();
  // These three members are what make full differ from plain: its categories, snooze time and
  // auth.
  full.categories = {"Red", "Blue"};
  full.snoozed_until = 1700003600;
  full.auth = "id=mx;spf=pass";

  // With bare left at its defaults, plain strings (cc, plain, toAddresses, ccAddresses) come out
  // as "" while optional members come out as null, and headerCut comes out as false.
  MessageDetail bare;
  bare.summary = plain;
  MessageDetail rich;
  rich.summary = full;
  rich.cc = "Bob <b@x.y>";
  rich.html = "<p>Hello</p>";
  rich.plain = "Hello";
  rich.attachments = {{"a.pdf", "application/pdf", 1234}, {"b.txt", "text/plain", 0}};
  rich.message_id_header = "<m1@x>";
  rich.references = "<m0@x>";
  rich.to_addresses = "me@example.org";
  rich.cc_addresses = "b@x.y";
  rich.unsubscribe = "one-click";
  rich.unsubscribe_to = "lists.example";
  rich.header_cut = true;

  // The prefix ends in a comma because each case goes on with categories. The detail members
  // follow the summary members in the same object rather than in a nested one.
  const std::string head =
      R"({"id":41,"accountId":2,"folderId":7,"folderName":"INBOX","accountAddress":"me@example.org",)"
      R"("fromName":"Ann","fromAddress":"ann@example.com","to":"Me <me@example.org>","subject":"Hi",)"
      R"("preview":"Hello","date":1700000000,"unread":true,"flagged":false,"pinned":true,"focused":true,)"
      R"("hasAttachment":false,)";
  const std::vector<Golden> cases = {
      {"summary without categories, snooze or sender check", model::to_json(plain),
       head + R"("categories":[],"snoozedUntil":null,"auth":null})"},
      {"summary with all members", model::to_json(full),
       head + R"("categories":["Red","Blue"],"snoozedUntil":1700003600,"auth":"id=mx;spf=pass"})"},
      {"detail without attachments or optional members", model::to_json(bare),
       head + R"("categories":[],"snoozedUntil":null,"auth":null,"cc":"","html":null,"plain":"",)"
              R"("attachments":[],"messageIdHeader":null,"references":null,"toAddresses":"","ccAddresses":"",)"
              R"("unsubscribe":null,"unsubscribeTo":null,"headerCut":false})"},
      {"detail with every member", model::to_json(rich),
       head + R"("categories":["Red","Blue"],"snoozedUntil":1700003600,"auth":"id=mx;spf=pass",)"
              R"("cc":"Bob <b@x.y>","html":"<p>Hello</p>","plain":"Hello","attachments":[)"
              R"({"name":"a.pdf","mimeType":"application/pdf","size":1234},)"
              R"({"name":"b.txt","mimeType":"text/plain","size":0}],)"
              R"("messageIdHeader":"<m1@x>","references":"<m0@x>","toAddresses":"me@example.org",)"
              R"("ccAddresses":"b@x.y","unsubscribe":"one-click","unsubscribeTo":"lists.example",)"
              R"("headerCut":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
  // 19 and 30 members, flat.
  EXPECT_EQ(nlohmann::json::parse(model::to_json(full)).size(), 19u);
  // The count is 30 because the detail adds 11 members, cc through headerCut, to the summary's 19.
  // parse().size() counts only top-level members, so a nested summary object would fail this
  // check.
  EXPECT_EQ(nlohmann::json::parse(model::to_json(rich)).size(), 30u);
}

// lastError stays null until a failure is recorded. A draft's content is JSON text that is escaped
// as one string, not embedded. Its inner quotes become \" and its escaped quotes become \\\". done
// holds 4000000000, which is past the signed 32-bit range, and total holds the unsigned 32-bit
// maximum, so both must be written as plain unsigned digits.
TEST(JsonWrite, OutboxDraftsSignaturesProgressRules) {
  const std::vector<Golden> cases = {
      {"outbox item before its first failure", model::to_json(OutboxItem{5, 1, "x@y", "S", 100, 0, std::nullopt}),
       R"({"id":5,"accountId":1,"to":"x@y","subject":"S","sendAt":100,"attempts":0,"lastError":null})"},
      {"outbox item after a failure", model::to_json(OutboxItem{5, 1, "x@y", "S", 100, 2, "Timed out"}),
       R"({"id":5,"accountId":1,"to":"x@y","subject":"S","sendAt":100,"attempts":2,"lastError":"Timed out"})"},
      {"draft content stays a string", model::to_json(LocalDraft{9, 1, R"({"to":"a@b","html":"<p>\"x\"</p>"})", 77}),
       R"({"id":9,"accountId":1,"content":"{\"to\":\"a@b\",\"html\":\"<p>\\\"x\\\"</p>\"}","updatedAt":77})"},
      {"signature", model::to_json(Signature{12, "Work", "<b>Me</b>", "left", ""}),
       R"({"id":12,"name":"Work","html":"<b>Me</b>","layout":"left","image":""})"},
      {"signature defaults without a reply signature", model::to_json(SignatureDefaults{3, 12, std::nullopt}),
       R"({"accountId":3,"newId":12,"replyId":null})"},
      {"progress", model::to_json(Progress{2, "headers", 4000000000u, 4294967295u, "INBOX"}),
       R"({"accountId":2,"phase":"headers","done":4000000000,"total":4294967295,"message":"INBOX"})"},
      {"rule", model::to_json(Rule{6, "News", false, "news@", "", "move", "Archive"}),
       R"({"id":6,"name":"News","enabled":false,"fromContains":"news@","subjectContains":"","action":"move","target":"Archive"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// Server settings nest as objects, and a missing server is null. The Security enum is written as
// its lower-case name in a string, even on its own, as the starttls case shows.
TEST(JsonWrite, ColumnRecords) {
  AccountSettings settings;
  settings.imap = ServerSettings{"imap.example.org", 993, Security::tls, "me"};
  AccountSettings both = settings;
  both.smtp = ServerSettings{"localhost", 25, Security::none, ""};
  both.oauth = true;
  const std::vector<Golden> cases = {
      {"settings without a sending server", model::to_json(settings),
       R"({"imap":{"host":"imap.example.org","port":993,"security":"tls","username":"me"},"smtp":null,"oauth":false})"},
      {"settings with both servers", model::to_json(both),
       R"({"imap":{"host":"imap.example.org","port":993,"security":"tls","username":"me"},)"
       R"("smtp":{"host":"localhost","port":25,"security":"none","username":""},"oauth":true})"},
      {"no servers", model::to_json(AccountSettings{}), R"({"imap":null,"smtp":null,"oauth":false})"},
      {"starttls", model::to_json(Security::starttls), R"("starttls")"},
      {"unsubscribe by mail only", model::to_json(Unsubscribe{std::nullopt, "mailto:leave@list.example", false}),
       R"({"https":null,"mailto":"mailto:leave@list.example","oneClick":false})"},
      {"one-click unsubscribe", model::to_json(Unsubscribe{"https://l.example/u?id=1", std::nullopt, true}),
       R"({"https":"https://l.example/u?id=1","mailto":null,"oneClick":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(JsonWrite, TextEscapingAndBadBytes) {
  const struct {
    const char* what;
    std::string text;
    const char* expected;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control characters", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"NUL is escaped, not dropped", std::string("a\0b", 3), R"("a\u0000b")"},
      {"slash and non-ASCII as they are", "/é€😀\u2028", "\"/é€😀\u2028\""},
      {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence at the end", "ok\xE2\x82", "\"ok\xEF\xBF\xBD\""},
      {"overlong form", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // Each text is written into a fresh string, so the output holds only the quoted value.
  for (const auto& c : cases) {
    std::string out;
    model::append_json_string(out, c.text);
    EXPECT_EQ(out, c.expected) << c.what;
    // The third argument makes the parse return a discarded value instead of throwing, so every
    // case must also be valid JSON.
    EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded()) << c.what;
  }
  // A whole record with bad bytes still writes, and parses as JSON.
  const std::string text = model::to_json(Contact{"\xFF\xFE", std::string("x\0y", 3)});
  EXPECT_EQ(text, "{\"name\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"address\":\"x\\u0000y\"}");
}

// column_json writes with no spaces. Keys come out in sorted order whatever order they were
// inserted in: the nlohmann object here keeps its keys ordered.
TEST(JsonWrite, ColumnJsonIsCompactSortedAndNeverThrows) {
  nlohmann::json payload = {{"uid", 42}, {"srcPath", "INBOX"}, {"dstPath", "Archive"}, {"messageId", 7}};
  // The keys were inserted as uid, srcPath, dstPath, messageId but come out in alphabetical order.
  EXPECT_EQ(model::column_json(payload), R"({"dstPath":"Archive","messageId":7,"srcPath":"INBOX","uid":42})");
  nlohmann::json bad = {{"to", std::string("a\xFF")}};
  // The invalid byte is replaced instead of raising an error, which a default nlohmann dump would
  // do.
  EXPECT_EQ(model::column_json(bad), "{\"to\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
