/*
 * Drives parse::header_info with small header blocks and checks the two strings it returns. The
 * first, auth, summarises the topmost readable Authentication-Results header as id=server followed
 * by the spf, dkim and dmarc results, in that fixed order and lowercased. The second, unsubscribe,
 * is a JSON object built from the List-Unsubscribe headers. parse::sender_confirmed is then
 * checked against summaries of that shape, and an empty string stands for nothing found.
 */
#include <gtest/gtest.h>

#include <string>

#include "parse/sender_check.hpp"

namespace {

// Both helpers end the block with a newline before parsing, so the last header line is terminated
// like the others; check keeps only the auth summary and unsubscribe only the JSON.
std::string check(const std::string& block) { return parse::header_info(block + "\n").auth; }
std::string unsubscribe(const std::string& block) { return parse::header_info(block + "\n").unsubscribe; }

// The first case shows the fixed output order: the header lists dkim before spf, yet the summary
// puts spf first. Comments in parentheses and properties such as smtp.mailfrom or header.d never
// reach the summary.
TEST(SenderCheck, AuthenticationResultsForms) {
  struct Case {
    const char* block;
    const char* check;
  };
  const Case cases[] = {
      {"From: a@x.com\nAuthentication-Results: mx.y.com; spf=pass smtp.mailfrom=x.com; "
       "dkim=pass header.d=x.com; dmarc=pass header.from=x.com",
       "id=mx.y.com;spf=pass;dkim=pass;dmarc=pass"},
      // Folded over lines, mixed case, comments with ";" and method words.
      {"From: a@X.com\nAuthentication-Results: MX.Google.COM;\n       DKIM=Pass (good; dkim=fail) header.i=@X.com;\n"
       "       spf=SoftFail (domain of (nested) x.com) smtp.mailfrom=x.com;\n       dmarc=PASS (p=NONE) header.from=x.com",
       "id=mx.google.com;spf=softfail;dkim=pass;dmarc=pass"},
      // Only the topmost header counts, even when it has no results.
      {"From: a@x.com\nAuthentication-Results: mx.y.com; none\nAuthentication-Results: relay.z.com; dmarc=pass",
       "id=mx.y.com"},
      // A topmost header that is not UTF-8 is passed over.
      {"From: a@x.com\nAuthentication-Results: mx.\xFF.com; dmarc=fail\nAuthentication-Results: mx.y.com; dmarc=pass",
       "id=mx.y.com;dmarc=pass"},
      // No server id: the text before the first ";" is never read as a result.
      {"From: a@x.com\nAuthentication-Results: spf=pass; dkim=pass header.d=x.com", "dkim=pass"},
      {"From: a@x.com\nAuthentication-Results: mx.y.com", "id=mx.y.com"},
      {"From: a@x.com\nAuthentication-Results: mx.y.com (comment; dmarc=pass); dkim=fail", "id=mx.y.com;dkim=fail"},
      // ";" inside a quoted string with an escaped quote does not split.
      {"From: a@x.com\nAuthentication-Results: mx.y.com; spf=pass smtp.helo=\"a\\\";dmarc=pass\"; dkim=none",
       "id=mx.y.com;spf=pass;dkim=none"},
      // An empty spf result is not written, and a later spf is not read.
      {"From: a@x.com\nAuthentication-Results: mx.y.com; spf=(nothing); spf=pass", "id=mx.y.com"},
      {"From: a@x.com\nAuthentication-Results: mx.y.com; spf=pass; spf=fail", "id=mx.y.com;spf=pass"},
      {"From: a@x.com\nSubject: none", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.block), c.check) << c.block;
}

// A passing signature counts only when its domain equals the From domain, or one is a subdomain of
// the other at a dot; that domain comes from header.d or from the part after @ in header.i. So
// mail.x.com and x.com align both ways, but notx.com and x.com do not. Case and a trailing dot are
// ignored, and an aligned pass anywhere wins. With no aligned pass the result is unaligned, and
// with no pass at all the first dkim result is kept.
TEST(SenderCheck, DkimAlignment) {
  struct Case {
    const char* from;
    const char* results;
    const char* dkim;
  };
  const Case cases[] = {
      {"a@x.com", "dkim=fail header.d=x.com; dkim=pass header.d=x.com", "dkim=pass"},
      {"a@x.com", "dkim=pass header.d=other.net", "dkim=unaligned"},
      {"a@mail.x.com", "dkim=pass header.d=x.com", "dkim=pass"},
      {"a@x.com", "dkim=pass header.d=mail.x.com", "dkim=pass"},
      {"a@notx.com", "dkim=pass header.d=x.com", "dkim=unaligned"},
      {"a@x.com", "dkim=pass header.i=bounce@X.com.", "dkim=pass"},
      {"a@x.com", "dkim=pass", "dkim=unaligned"},
      {"a@x.com", "dkim=pass header.d=other.net; dkim=pass header.d=x.com", "dkim=pass"},
      {"a@x.com", "dkim=pass header.d=x.com; dkim=fail", "dkim=pass"},
      {"a@x.com", "dkim=neutral; dkim=fail", "dkim=neutral"},
      {"", "dkim=pass header.d=x.com", "dkim=unaligned"},
      {"team: a@x.com;", "dkim=pass header.d=x.com", "dkim=pass"},
      // International domains: signatures name the A-label form.
      {"a@xn--bcher-kva.example", "dkim=pass header.d=xn--bcher-kva.example", "dkim=pass"},
      {"a@b\xC3\xBC" "cher.example", "dkim=pass header.d=xn--bcher-kva.example", "dkim=pass"},
      {"a@mail.xn--bcher-kva.example", "dkim=pass header.d=xn--bcher-kva.example", "dkim=pass"},
      {"a@xn--bcher-kva.example", "dkim=pass header.d=xn--other-kva.example", "dkim=unaligned"},
  };
  for (const auto& c : cases) {
    // Every case uses the server id mx.y.com, so each expected summary is that id followed by the
    // dkim result alone.
    std::string block = "Authentication-Results: mx.y.com; " + std::string(c.results);
    // With no sender the block still starts with an ordinary header, so the only difference is the
    // missing From line.
    if (*c.from) block = "From: " + std::string(c.from) + "\n" + block;
    else block = "Subject: no sender\n" + block;
    EXPECT_EQ(check(block), "id=mx.y.com;" + std::string(c.dkim)) << c.from << " " << c.results;
  }
}

// A sender is confirmed only when the summary's id matches the given server exactly, case
// included. It also needs dmarc=pass, or dkim=pass with no dmarc result. dmarc=fail overrides a
// dkim pass, spf alone never confirms, and with two dmarc results the first decides.
TEST(SenderCheck, Confirmation) {
  struct Case {
    const char* check;
    // No server, or an empty one, never confirms, even for a summary that would otherwise pass.
    std::optional<std::string> server;
    bool confirmed;
  };
  const Case cases[] = {
      {"id=mx.y.com;spf=pass;dkim=pass;dmarc=pass", "mx.y.com", true},
      {"id=mx.y.com;dkim=pass;dmarc=fail", "mx.y.com", false},
      {"id=mx.y.com;dkim=pass", "mx.y.com", true},
      {"id=mx.y.com;dkim=unaligned", "mx.y.com", false},
      {"id=mx.y.com;spf=pass", "mx.y.com", false},
      {"id=mx.y.com;dkim=pass", "mx.z.com", false},
      {"id=mx.y.com;dkim=pass", std::nullopt, false},
      {"dkim=pass;dmarc=pass", "", false},
      {"", "mx.y.com", false},
      {"id=mx.y.com;dmarc=pass;dmarc=fail", "mx.y.com", true},
      {"id=MX.y.com;dmarc=pass", "mx.y.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse::sender_confirmed(c.check, c.server), c.confirmed) << c.check;
}

// Only URIs inside angle brackets are taken: the first https and the first mailto. Their schemes
// are matched without case but kept as written, and a plain http URI counts for neither. When
// neither is found the result is empty, even with a One-Click post header. Folded lines are joined
// without their whitespace. Only the first header is read unless its bytes are not UTF-8, and
// oneClick is true only with List-Unsubscribe-Post.
TEST(SenderCheck, ListUnsubscribe) {
  struct Case {
    const char* block;
    const char* json;
  };
  const Case cases[] = {
      {"List-Unsubscribe: <mailto:u@x.com?subject=stop>, <https://x.com/u?id=1>",
       R"({"https":"https://x.com/u?id=1","mailto":"mailto:u@x.com?subject=stop","oneClick":false})"},
      {"List-Unsubscribe: <https://x.com/u>, <mailto:u@x.com>\nList-Unsubscribe-Post: List-Unsubscribe=One-Click",
       R"({"https":"https://x.com/u","mailto":"mailto:u@x.com","oneClick":true})"},
      {"List-Unsubscribe: <https://x.com/first>, <https://x.com/second>",
       R"({"https":"https://x.com/first","mailto":null,"oneClick":false})"},
      {"List-Unsubscribe: <https://x.com/u\n /broken>",
       R"({"https":"https://x.com/u/broken","mailto":null,"oneClick":false})"},
      {"List-Unsubscribe: <HTTPS://X.com/U>, <MAILTO:U@X.COM>",
       R"({"https":"HTTPS://X.com/U","mailto":"MAILTO:U@X.COM","oneClick":false})"},
      {"List-Unsubscribe: text https://x.com/outside <mailto:u@x.com> more",
       R"({"https":null,"mailto":"mailto:u@x.com","oneClick":false})"},
      {"List-Unsubscribe: <http://x.com/u>", ""},
      {"List-Unsubscribe-Post: List-Unsubscribe=One-Click", ""},
      {"list-unsubscribe: <mailto:u@x.com>\nList-Unsubscribe: <https://x.com/ignored>",
       R"({"https":null,"mailto":"mailto:u@x.com","oneClick":false})"},
      {"List-Unsubscribe: <https://x.com/\xFF>\nList-Unsubscribe: <https://x.com/ok>",
       R"({"https":"https://x.com/ok","mailto":null,"oneClick":false})"},
      {"List-Unsubscribe: <  >, <mailto:u@x.com", R"({"https":null,"mailto":"mailto:u@x.com","oneClick":false})"},
  };
  // A From line leads each block so that only the unsubscribe headers differ between cases.
  for (const auto& c : cases) EXPECT_EQ(unsubscribe("From: a@x.com\n" + std::string(c.block)), c.json) << c.block;
}

// Input with no header line, or bytes that are not text, leaves both fields empty rather than
// failing.
TEST(SenderCheck, UnreadableInputGivesNothing) {
  // The NUL byte survives because this string is built with an explicit length of two.
  for (const std::string& input : {std::string(), std::string("no header here"), std::string("\x00\xff", 2)}) {
    auto info = parse::header_info(input);
    EXPECT_EQ(info.auth, "");
    EXPECT_EQ(info.unsubscribe, "");
  }
}

}  // namespace
