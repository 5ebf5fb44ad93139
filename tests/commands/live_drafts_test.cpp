#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/credentials.hpp"
#include "db/settings.hpp"
#include "db/lock.hpp"
#include "model/text.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "smtp/outbox.hpp"
#include "support/fake_smtp.hpp"
#include "support/live_page.hpp"
#include "support/scoped_env.hpp"

// Drafts taken up again in the real engine, over the real command handler, a
// throwaway Dovecot and a capturing SMTP server: a draft another client left
// in Drafts, edited, saved and sent, and a message the outbox held, opened as
// a draft and sent again. What the servers hold and receive is the judge.

namespace {

using nlohmann::json;
using testing_support::Dovecot;
using testing_support::FakeSmtp;
using testing_support::kComposerHelpers;
using testing_support::kPageHelpers;

// A 1x1 PNG, as the signature editor stores a picture.
constexpr const char* kPicture =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class DraftsLive : public testing_support::LivePage {
 protected:
  // Waits for a condition the servers reach on their own, with a bound that
  // holds on a loaded machine.
  static void until(const std::function<bool()>& test, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!test()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never came: " << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The subjects of the messages in the server's Drafts folder.
  std::vector<std::string> drafts_on_server() {
    const std::string out = server->doveadm("fetch -u " + std::string(Dovecot::user) + " hdr.subject mailbox Drafts ALL");
    std::vector<std::string> subjects;
    std::regex line("hdr\\.subject: ?([^\\n]*)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
      subjects.push_back(std::string(model::trim_unicode_space((*it)[1].str())));
    return subjects;
  }

  std::string draft_source(const std::string& subject) {
    std::string out = server->doveadm("fetch -u " + std::string(Dovecot::user) + " text mailbox Drafts HEADER Subject '" +
                                      subject + "'");
    const std::string field = "text:\n";
    return out.starts_with(field) ? out.substr(field.size()) : out;
  }

  // The name and text of a message's first attachment; empty without one.
  static std::string attached_text(const std::string& raw) {
    auto part = parse::attachment_part(raw, 0);
    return part ? part->name + ": " + part->bytes : "";
  }

  // Delivers the due messages of the outbox to `smtp` once. The outbox's
  // clock runs `ahead` seconds ahead (an hour unless told), so the undo
  // delay does not have to pass.
  void deliver(const FakeSmtp& smtp, std::int64_t ahead = 3600) {
    smtp::OutboxContext outbox;
    outbox.state = state.get();
    outbox.events = events.get();
    outbox.now = [ahead] { return ::now() + ahead; };
    AccountSettings settings;
    settings.smtp = ServerSettings{"127.0.0.1", smtp.port(), Security::none, FakeSmtp::user};
    outbox.secret = [settings](std::int64_t) -> asio::awaitable<AccountSecret> {
      co_return AccountSecret{FakeSmtp::user, settings, Secret::password(FakeSmtp::password)};
    };
    smtp::Outbox worker(std::move(outbox));
    sending.block_on(worker.tick());
  }

  // Passes the welcome screens and adds the Dovecot account.
  void sign_in() {
    run(kPageHelpers + R"JS(
      await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
      await press("Skip");
      await window.__QUILLMERE__.invoke("add_account", { account: )JS" + test_account(account_smtp.port()) + R"JS( });
      return true;
    )JS");
  }

  struct SentTwice {
    std::string first, second;
    json shown;
  };
  // Delivers the outbox's message to a server that never answers its end,
  // so the message is held; runs `reopen` in the page (it opens the message
  // as a draft and sends it, and answers what it saw), and delivers again.
  SentTwice held_and_sent_again(const std::string& reopen) {
    SentTwice sent;
    FakeSmtp lost(plain(true));
    deliver(lost);
    EXPECT_EQ(lost.messages().size(), 1u);
    if (!lost.messages().empty()) sent.first = lost.messages()[0].data;
    sent.shown = run(reopen);
    FakeSmtp good(plain());
    deliver(good);
    EXPECT_EQ(good.messages().size(), 1u);
    if (!good.messages().empty()) sent.second = good.messages()[0].data;
    return sent;
  }

  static testing_support::FakeSmtpOptions plain(bool drop_after_data = false) {
    testing_support::FakeSmtpOptions options;
    options.offer_starttls = false;
    options.drop_after_data = drop_after_data;
    return options;
  }

  testing_support::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  // The account's outgoing server, which adding it checks; what is sent is
  // delivered by `deliver` to a server of each test's own.
  FakeSmtp account_smtp{plain()};
  platform::Runtime sending{1};
};

// Saves by editing the subject, and waits until the composer says it saved.
const std::string kSaveHelpers = R"JS(
  const status = () => document.querySelector('section[aria-label="New message"] [role=status]')?.textContent;
  const saveAs = async (subject) => {
    set(composerField("Subject"), subject);
    await until(() => status() === "", "the edit noticed");
    await until(() => status() === "Draft saved", "the draft saved");
  };
  const attached = () => [...document.querySelectorAll('section[aria-label="New message"] ul[aria-label=Attachments] li')]
    .map((li) => li.textContent.trim());
  // Opens the draft of that subject in Drafts and takes it up in the composer.
  const editDraft = async (subject) => {
    (await until(() => document.querySelector('nav[aria-label="Folders"] button[title="Drafts"]'), "Drafts")).click();
    // The list is drawn again as the sync changes Drafts: click until it opens.
    await until(() => {
      const row = [...document.querySelectorAll("[role=option]")].find((o) => o.textContent.includes(subject));
      if (document.querySelector('article[aria-label="Message"]')?.textContent.includes(subject)) return true;
      row?.click();
      return false;
    }, "the draft open");
    await press("Edit draft");
    await composer();
  };
  // The sources of the pictures the composer's text draws, by their start
  // (not the editor's own stand-in after a picture that ends a line).
  const drawn = () => [...document.querySelectorAll(
      'section[aria-label="New message"] [role=textbox] img:not(.ProseMirror-separator)')]
    .map((img) => img.src.slice(0, 22));
  const sendNow = async () => {
    await press("Send");
    await until(() => !document.querySelector('section[aria-label="New message"]'), "the composer closed");
  };
)JS";

// A draft with an attachment and one without a Message-ID, each left in
// Drafts by another client: edited, saved twice and sent, the server holds one
// copy of it at every step and none after the send, and the message sent
// carries the attachment.
TEST_F(DraftsLive, AnEditedDraftTakesTheOriginalsPlaceAndGoesWithItsAttachment) {
  server->deliver(Dovecot::user, "Drafts",
                  "From: test@example.com\nTo: Dee <dee@example.org>\nSubject: Packing list\n"
                  "Date: Mon, 14 Dec 2026 07:00:00 +0000\nMessage-ID: <packing@example.com>\nMIME-Version: 1.0\n"
                  "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
                  "What to bring.\n--b1\nContent-Type: text/plain; name=\"packing.txt\"\n"
                  "Content-Disposition: attachment; filename=\"packing.txt\"\n\ntwo pairs of socks\n--b1--\n");
  server->deliver(Dovecot::user, "Drafts",
                  "From: test@example.com\nTo: eve@example.org\nSubject: Without an id\n"
                  "Date: Mon, 14 Dec 2026 08:00:00 +0000\n\nNo Message-ID here.\n");
  sign_in();

  struct Case {
    std::string subject;
    std::vector<std::string> chips;
    std::string attachment;  // in every copy and in the message sent; empty for none
  };
  const std::vector<Case> cases = {
      {"Packing list", {"packing.txt"}, "packing.txt: two pairs of socks"},
      {"Without an id", {}, ""},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    until([&] { return drafts_on_server().size() == cases.size() - sent; }, "the other client's drafts");
    const json opened = run(kPageHelpers + kComposerHelpers + kSaveHelpers + R"JS(
      await editDraft(")JS" + c.subject + R"JS(");
      return { subject: composerField("Subject").value, attached: attached() };
    )JS");
    EXPECT_EQ(opened["subject"], c.subject);
    EXPECT_EQ(opened["attached"], json(c.chips));

    for (const std::string& version : {c.subject + " (1)", c.subject + " (2)"}) {
      run(kPageHelpers + kComposerHelpers + kSaveHelpers + "await saveAs(\"" + version + "\"); return true;");
      // One copy, the new one: the original and every earlier copy replaced.
      until(
          [&] {
            const std::vector<std::string> subjects = drafts_on_server();
            return std::count(subjects.begin(), subjects.end(), version) == 1 &&
                   subjects.size() == cases.size() - sent;
          },
          "one copy of " + version);
      EXPECT_EQ(attached_text(draft_source(version)), c.attachment);
    }

    run(kPageHelpers + kComposerHelpers + kSaveHelpers + "await sendNow(); return true;");
    ++sent;
    until([&] { return drafts_on_server().size() == cases.size() - sent; }, "the draft gone from Drafts");
    FakeSmtp smtp(plain());
    deliver(smtp);
    ASSERT_EQ(smtp.messages().size(), 1u);
    EXPECT_EQ(parse::parse_header(smtp.messages()[0].data).subject, c.subject + " (2)");
    EXPECT_EQ(attached_text(smtp.messages()[0].data), c.attachment);
    EXPECT_EQ(run("return await window.__QUILLMERE__.invoke('list_drafts', {});"), json::array());
  }
  EXPECT_EQ(drafts_on_server(), std::vector<std::string>{});
}

// The content types, ids and dispositions of a message's parts, in order.
std::vector<std::string> mime_tree(const std::string& data) {
  std::vector<std::string> tree;
  std::regex field("(^|\\n)(content-type|content-id|content-disposition): *([^;\\r\\n]*)", std::regex::icase);
  for (auto it = std::sregex_iterator(data.begin(), data.end(), field); it != std::sregex_iterator(); ++it)
    tree.push_back(model::ascii_lower((*it)[2].str()) + ": " + model::ascii_lower((*it)[3].str()));
  return tree;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The message sent again is the first one again: the same parts, the same
// Message-ID, the text once, and the picture `cid` an inline part it points
// at once, not embedded.
void expect_sent_again(const std::string& first, const std::string& second, const std::string& cid) {
  const std::vector<std::string> tree = mime_tree(first);
  EXPECT_EQ(mime_tree(second), tree);
  EXPECT_NE(std::find(tree.begin(), tree.end(), "content-id: <" + cid + ">"), tree.end());
  EXPECT_EQ(count_of(second, "Tea at four?"), count_of(first, "Tea at four?"));
  EXPECT_EQ(count_of(second, "cid:" + cid), 1u);
  EXPECT_EQ(count_of(second, "data:image"), 0u);
  EXPECT_EQ(parse::parse_header(second).message_id, parse::parse_header(first).message_id);
}

// A message sent with a signature that has a picture, held because the
// server's reply never came, opened as a draft and sent again: the second
// message is the first one again, with one signature and its picture still
// an inline part.
TEST_F(DraftsLive, AMessageOpenedAgainIsSentAsTheFirstTime) {
  run(kPageHelpers + R"JS(
    await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
    await press("Skip");
    // Saved before the account is added: the new account makes the page load
    // the signatures again.
    await window.__QUILLMERE__.invoke("save_signature", { signature: {
      id: 0, name: "Work", html: "<p>Bo Test, Lindqvist Studio</p>", layout: "left", image: "data:image/png;base64,)JS" +
      kPicture + R"JS(" } });
    await window.__QUILLMERE__.invoke("add_account", { account: )JS" + test_account(account_smtp.port()) + R"JS( });
    return true;
  )JS");

  const json written = run(kPageHelpers + kComposerHelpers + R"JS(
    await until(() => document.querySelector('nav[aria-label="Folders"] button[title="Drafts"]'), "the account's folders");
    await press("New mail");
    await composer();
    set(composerField("To"), "ann@example.org");
    set(composerField("Subject"), "Tea on Friday");
    const body = await until(() => document.querySelector('section[aria-label="New message"] [role=textbox][aria-label=Message]'),
                             "the editor");
    body.focus();
    document.execCommand("insertText", false, "Tea at four?");
    const signature = document.querySelector('select[aria-label=Signature]');
    const work = await until(() => [...signature.options].find((o) => o.textContent === "Work"), "the signature listed");
    set(signature, work.value);
    await press("Send");
    await until(() => !document.querySelector('section[aria-label="New message"]'), "the composer closed");
    return true;
  )JS");
  ASSERT_EQ(written, true);

  const SentTwice sent = held_and_sent_again(kPageHelpers + kComposerHelpers + R"JS(
    await press("Open as draft");
    await composer();
    const signature = document.querySelector('select[aria-label=Signature]');
    const preview = [...document.querySelectorAll('section[aria-label="New message"] img')].map((i) => i.src.slice(0, 22));
    const shown = {
      subject: composerField("Subject").value,
      body: document.querySelector('[role=textbox][aria-label=Message]').textContent,
      signature: signature.selectedOptions[0]?.textContent,
      preview,
    };
    await press("Send");
    await until(() => !document.querySelector('section[aria-label="New message"]'), "the composer closed");
    return shown;
  )JS");
  EXPECT_EQ(sent.shown["subject"], "Tea on Friday");
  EXPECT_EQ(sent.shown["body"], "Tea at four?");
  EXPECT_EQ(sent.shown["signature"], "The message's own");
  EXPECT_EQ(sent.shown["preview"], json::array({"data:image/png;base64,"}));
  expect_sent_again(sent.first, sent.second, "signature-image");
  EXPECT_GE(count_of(sent.first, "Bo Test"), 1u);
  EXPECT_EQ(count_of(sent.second, "Bo Test"), count_of(sent.first, "Bo Test"));
}

// A template reused by another client: two drafts in Drafts with one
// Message-ID. The one edited, saved and sent takes only its own copies with
// it; the other stays, on the server and in the store.
TEST_F(DraftsLive, AnEditedDraftLeavesAnotherWithTheSameMessageIdAlone) {
  for (const std::string subject : {"Template", "Invoice for Bob"})
    server->deliver(Dovecot::user, "Drafts",
                    "From: test@example.com\nTo: bob@example.org\nSubject: " + subject +
                        "\nDate: Mon, 14 Dec 2026 07:00:00 +0000\nMessage-ID: <template-1@example.org>\n\nDear Bob,\n");
  sign_in();
  const auto sorted_drafts = [&] {
    std::vector<std::string> subjects = drafts_on_server();
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  };
  until([&] { return sorted_drafts().size() == 2; }, "the other client's drafts");
  run(kPageHelpers + kComposerHelpers + kSaveHelpers + R"JS(
    await editDraft("Invoice for Bob");
    await saveAs("Invoice for Bob (1)");
    return true;
  )JS");
  until([&] { return sorted_drafts() == std::vector<std::string>{"Invoice for Bob (1)", "Template"}; },
        "the edited copy in the original's place");

  run(kPageHelpers + kComposerHelpers + kSaveHelpers + "await sendNow(); return true;");
  until([&] { return run("return await window.__QUILLMERE__.invoke('list_drafts', {});") == json::array(); },
        "the draft deleted");
  {
    auto db = db::lock(*state);
    db::Statement templates = db->prepare("SELECT count(*) FROM messages WHERE subject = 'Template'");
    ASSERT_TRUE(templates.step());
    EXPECT_EQ(templates.int64(0), 1);
  }
  until([&] { return sorted_drafts().size() < 2; }, "the sent draft's copy removed");
  EXPECT_EQ(sorted_drafts(), std::vector<std::string>{"Template"});
  FakeSmtp smtp(plain());
  deliver(smtp);
  ASSERT_EQ(smtp.messages().size(), 1u);
  const parse::Header sent = parse::parse_header(smtp.messages()[0].data);
  EXPECT_EQ(sent.subject, "Invoice for Bob (1)");
  EXPECT_NE(sent.message_id, std::optional<std::string>("template-1@example.org"));
}

// The multipart/related message of a draft whose HTML shows one PNG picture.
std::string draft_with_picture(const std::string& subject, const std::string& cid, const std::string& disposition) {
  return "From: test@example.com\nTo: dee@example.org\nSubject: " + subject +
         "\nDate: Mon, 14 Dec 2026 07:00:00 +0000\nMessage-ID: <" + cid + ">\nMIME-Version: 1.0\n"
         "Content-Type: multipart/related; boundary=\"r\"\n\n--r\nContent-Type: text/html; charset=utf-8\n\n"
         "<p>Meet here:</p><p><img src=\"cid:" + cid + "\" alt=\"map\"></p>\n--r\n"
         "Content-Type: image/png; name=\"map.png\"\nContent-ID: <" + cid + ">\n" + disposition +
         "Content-Transfer-Encoding: base64\n\n" + kPicture + "\n--r--\n";
}

// A draft another client left with a picture in its text, with or without
// "Content-Disposition: inline": edited and sent, the picture is drawn in the
// composer's text and goes inline, under its name, with the text pointing at it.
TEST_F(DraftsLive, AnEditedDraftsPictureIsSentInline) {
  struct Case {
    std::string subject, cid, disposition;
  };
  const std::vector<Case> cases = {
      {"Map with its disposition", "map-1@example.com", "Content-Disposition: inline; filename=\"map.png\"\n"},
      {"Map without a disposition", "map-2@example.com", ""},
  };
  for (const Case& c : cases) server->deliver(Dovecot::user, "Drafts", draft_with_picture(c.subject, c.cid, c.disposition));
  sign_in();
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    until([&] { return drafts_on_server().size() == cases.size() - sent; }, "the other client's drafts");
    const json opened = run(kPageHelpers + kComposerHelpers + kSaveHelpers + R"JS(
      await editDraft(")JS" + c.subject + R"JS(");
      const shown = { attached: attached(), drawn: drawn() };
      await sendNow();
      return shown;
    )JS");
    ++sent;
    EXPECT_EQ(opened["attached"], json::array());
    EXPECT_EQ(opened["drawn"], json::array({"data:image/png;base64,"}));

    FakeSmtp smtp(plain());
    deliver(smtp);
    ASSERT_EQ(smtp.messages().size(), 1u);
    const std::string data = smtp.messages()[0].data;
    const std::vector<std::string> tree = mime_tree(data);
    EXPECT_NE(std::find(tree.begin(), tree.end(), "content-id: <" + c.cid + ">"), tree.end());
    EXPECT_NE(std::find(tree.begin(), tree.end(), "content-disposition: inline"), tree.end());
    EXPECT_EQ(std::find(tree.begin(), tree.end(), "content-disposition: attachment"), tree.end());
    EXPECT_EQ(count_of(data, "cid:" + c.cid), 1u);
    EXPECT_EQ(count_of(data, "filename=\"map.png\""), 1u);
  }
}

// A held message whose HTML is not in the composer's own form (its signature
// and picture inside the text), opened as a draft and sent again: the picture
// stays an inline part the text points at, and no file named "attachment"
// comes with it.
TEST_F(DraftsLive, AHeldMessageInAnotherFormKeepsItsPictureInline) {
  sign_in();
  run(kPageHelpers + R"JS(
    const [account] = await window.__QUILLMERE__.invoke("list_accounts", {});
    await window.__QUILLMERE__.invoke("send_message", { draft: {
      accountId: account.id, to: "ann@example.org", cc: "", bcc: "", subject: "Tea on Friday",
      html: '<div>Tea at four?</div><div><img src="cid:logo@example.com" width="96"> Bo Test</div>',
      inReplyTo: null, references: null, attachments: [], forwarded: null,
      inlineImages: [{ cid: "logo@example.com", dataUrl: "data:image/png;base64,)JS" + kPicture + R"JS(" }],
      sendAt: 0, draftId: null } });
    return true;
  )JS");
  const SentTwice sent = held_and_sent_again(kPageHelpers + kComposerHelpers + kSaveHelpers + R"JS(
    await press("Open as draft");
    await composer();
    const shown = { attached: attached(), drawn: drawn() };
    await sendNow();
    return shown;
  )JS");
  EXPECT_EQ(sent.shown["attached"], json::array());
  EXPECT_EQ(sent.shown["drawn"], json::array({"data:image/png;base64,"}));
  expect_sent_again(sent.first, sent.second, "logo@example.com");
  EXPECT_EQ(count_of(sent.second, "attachment"), 0u);
}

// A message sent from the composer is delivered while its Undo is still
// offered; another is scheduled at once; then the first one's Undo is
// pressed. It finds nothing to take back: nothing opens, and the scheduled
// message stays and is delivered at its time.
TEST_F(DraftsLive, UndoOfADeliveredMessageLeavesTheScheduledOneAlone) {
  constexpr std::int64_t kDay = 86400;
  {
    auto db = db::lock(*state);
    db::set_setting(*db, "onboarded", "yes");
    // The Undo stays offered for a day.
    db::set_setting(*db, "undo_seconds", std::to_string(kDay));
  }
  const json sent = run(kPageHelpers + kComposerHelpers + R"JS(
    await window.__QUILLMERE__.invoke("add_account", { account: )JS" + test_account(account_smtp.port()) + R"JS( });
    await until(() => document.querySelector('nav[aria-label="Folders"] button[title="Drafts"]'), "the account's folders");
    await press("New mail");
    await composer();
    set(composerField("To"), "ann@example.org");
    set(composerField("Subject"), "Right away");
    await press("Send");
    await until(() => !document.querySelector('section[aria-label="New message"]'), "the composer closed");
    return (await until(() => [...document.querySelectorAll("[role=status]")].find((s) => s.textContent.includes("Undo")),
                        "the Undo")).textContent;
  )JS");
  ASSERT_TRUE(sent.is_string()) << sent;

  FakeSmtp smtp(plain());
  deliver(smtp, kDay + 60);
  ASSERT_EQ(smtp.messages().size(), 1u);
  EXPECT_EQ(smtp.messages()[0].recipients, std::vector<std::string>{"ann@example.org"});

  json later = {{"accountId", 1}, {"to", "bob@example.org"}, {"subject", "Tomorrow"}, {"html", "<p>Later</p>"},
                {"sendAt", ::now() + 2 * kDay}};
  later["accountId"] = run("return (await window.__QUILLMERE__.invoke('list_accounts', {}))[0].id;");
  const json undone = run(kPageHelpers + R"JS(
    await window.__QUILLMERE__.invoke("send_message", { draft: )JS" + later.dump() + R"JS( });
    await press("Undo");
    const notice = await until(() => [...document.querySelectorAll("[role=status]")].find((s) => s.textContent.includes("Too late")),
                               "the answer to Undo");
    return { notice: notice.querySelector("span").textContent,
             composer: !!document.querySelector('section[aria-label="New message"]') };
  )JS");
  EXPECT_EQ(undone["notice"], "Too late: the message has already been sent.");
  EXPECT_EQ(undone["composer"], false);
  EXPECT_EQ(run("return await window.__QUILLMERE__.invoke('list_drafts', {});"), json::array());

  deliver(smtp, kDay + 60);
  EXPECT_EQ(smtp.messages().size(), 1u);  // not before its time
  deliver(smtp, 2 * kDay + 60);
  ASSERT_EQ(smtp.messages().size(), 2u);
  EXPECT_EQ(smtp.messages()[1].recipients, std::vector<std::string>{"bob@example.org"});
  EXPECT_EQ(parse::parse_header(smtp.messages()[1].data).subject, "Tomorrow");
}

}  // namespace
