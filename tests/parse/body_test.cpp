#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parse/body.hpp"
#include "parse/utf8.hpp"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream file(std::string(QM_SOURCE_DIR) + "/tests/fixtures/mail/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

struct Expected {
  const char* file;
  const char* text;     // exact plain text
  const char* html;     // exact cleaned HTML, or nullptr for none
  std::vector<parse::AttachmentMeta> attachments;
};

TEST(ParseBody, Fixtures) {
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string nested_html = "<p>Logo <img src=\"" + png + "\" alt=\"logo\"> and <img src=\"" + png +
                                  "\"> <img src=\"cid:missing@x\"></p>";
  const Expected cases[] = {
      {"plain.eml", "Hello Bob,\n\nthe café opens at\tnine.\nSee you.\n", nullptr, {}},
      {"alternative.eml", "Plain version", "<p>HTML <b>version</b></p>", {}},
      {"html_only.eml", "Café\nfirst line\nsecond line\na b",
       "<h1>Café</h1><p>first&nbsp;line<br>second   line</p><table><tbody><tr><td>a</td><td>b</td></tr></tbody></table>\n",
       {}},
      {"nested.eml", "Nested plain text", nested_html.c_str(),
       {{"attachment", "image/PNG", 32, "logo@x"}, {"report.pdf", "application/pdf", 9, std::nullopt}}},
      // A picture with a Content-ID that no HTML shows is listed like any file.
      {"attachments.eml", "Body text", nullptr,
       {{"attachment", "image/png", 32, std::nullopt},
        {"übersicht für 2026.txt", "application/octet-stream", 11, std::nullopt},
        {"notiz ä.txt", "text/plain", 4, std::nullopt},
        {"attachment", "application/octet-stream", 9, std::nullopt},
        {"attachment", "message/rfc822", 44, std::nullopt}}},
      // A picture between two text parts stays visible as an attachment.
      {"apple_inline.eml", "Before the picture", nullptr, {{"photo.jpg", "image/jpeg", 6, std::nullopt}}},
      {"charsets.eml", "café \xC3\xBF\xC3\xBE end nul\xEF\xBF\xBD" "byte here", nullptr, {}},
      {"koi8.eml", "Привет мир\n", nullptr, {}},
  };
  for (const auto& c : cases) {
    auto body = parse::parse_body(fixture(c.file));
    EXPECT_EQ(body.text, c.text) << c.file;
    EXPECT_EQ(body.preview, parse::preview_of(body.text)) << c.file;
    if (c.html) {
      EXPECT_EQ(body.html, std::optional<std::string>(c.html)) << c.file;
    } else {
      EXPECT_FALSE(body.html) << c.file;
    }
    EXPECT_EQ(body.attachments, c.attachments) << c.file;
  }
}

TEST(ParseBody, AttachmentIndexSkipsInlinePictures) {
  const std::string raw = fixture("attachments.eml");
  struct Case {
    std::uint64_t index;
    const char* name;
    const char* type;
    std::string bytes;
  };
  const Case cases[] = {
      {0, "attachment", "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0')},
      {1, "übersicht für 2026.txt", "application/octet-stream", "hello world"},
      {2, "notiz ä.txt", "text/plain", "note"},
      {3, "attachment", "application/octet-stream", "raw bytes"},
      {4, "attachment", "message/rfc822", "From: inner@z.com\nSubject: Inner\n\nInner body"},
  };
  for (const auto& c : cases) {
    auto part = parse::attachment_part(raw, c.index);
    ASSERT_TRUE(part) << c.index;
    EXPECT_EQ(part->name, c.name);
    EXPECT_EQ(part->mime_type, c.type);
    EXPECT_EQ(part->bytes, c.bytes);
    EXPECT_EQ(parse::attachment_bytes(raw, c.index), c.bytes);
  }
  EXPECT_FALSE(parse::attachment_part(raw, 5));
  EXPECT_FALSE(parse::attachment_bytes(raw, 99));
  EXPECT_FALSE(parse::attachment_part("", 0));
  EXPECT_FALSE(parse::attachment_bytes("not a message", 0));
}

TEST(ParseBody, UnreadableSourceGivesEmptyBody) {
  for (const std::string& raw : {std::string(), std::string("no header"), std::string("\x00\x01\xff", 3)}) {
    auto body = parse::parse_body(raw);
    EXPECT_EQ(body.text, "");
    EXPECT_EQ(body.preview, "");
    EXPECT_TRUE(body.attachments.empty());
    EXPECT_FALSE(body.html);
  }
}

TEST(ParseBody, Previews) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "word" + std::to_string(i) + " ";
  const std::string long_word(201, 'x');
  const std::string exact_word(200, 'y');
  std::string wide;  // two-byte characters count once each
  for (int i = 0; i < 60; ++i) wide += "\xC3\xA9\xC3\xA9\xC3\xA9 ";
  struct Case {
    std::string text;
    std::string preview;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\n ", ""},
      {"one\ttwo\n\nthree\r\n four", "one two three four"},
      {long_word + " after", ""},
      {exact_word + " after", exact_word},
      {"a " + exact_word, "a"},
      {"\xC2\xA0lead\xE2\x80\x83space", "lead space"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::preview_of(c.text), c.preview) << c.text;

  for (const std::string& text : {many, wide}) {
    std::string preview = parse::preview_of(text);
    std::size_t chars = parse::text::scalar_count(preview);
    EXPECT_LE(chars, 201u);
    EXPECT_GT(chars, 190u);
    EXPECT_TRUE(text.starts_with(preview));  // ends on a whole word
    EXPECT_EQ(text[preview.size()], ' ');
  }
}

// A multipart/related message with an HTML body and the given inline parts.
std::string related(const std::string& html, const std::vector<std::string>& parts) {
  std::string raw = "From: a@x.com\nContent-Type: multipart/related; boundary=\"rel\"\n\n--rel\n"
                    "Content-Type: text/html\n\n" + html + "\n";
  for (const auto& part : parts) raw += "--rel\n" + part + "\n";
  return raw + "--rel--\n";
}

std::string picture(const std::string& id, const std::string& type, std::size_t size, char fill) {
  return "Content-Type: " + type + "\nContent-ID: <" + id + ">\n\n" + std::string(size, fill);
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

TEST(ParseBody, InlinePictureBudget) {
  // Two pictures of 1,000,000 bytes: the first fits, the second stays a
  // reference; a later one of 400,000 still fits.
  auto body = parse::parse_body(related("<img src=\"cid:a\"><img src=\"cid:b\"><img src=\"cid:c\">",
                                        {picture("a", "image/png", 1'000'000, 'a'),
                                         picture("b", "image/png", 1'000'000, 'b'),
                                         picture("c", "image/gif", 400'000, 'c')}));
  ASSERT_TRUE(body.html);
  EXPECT_EQ(count(*body.html, "data:image/png;base64,YWFh"), 1u);
  EXPECT_EQ(count(*body.html, "src=\"cid:b\""), 1u);
  EXPECT_EQ(count(*body.html, "data:image/gif;base64,Y2Nj"), 1u);
  EXPECT_EQ(body.attachments.size(), 3u);

  // Each embedded occurrence is charged: the same picture three times does
  // not fit where it fits twice.
  body = parse::parse_body(related("<img src=\"cid:p\"> <img src=\"cid:p\"> <img src=\"cid:p\">",
                                   {picture("p", "image/jpeg", 600'000, 'p')}));
  ASSERT_TRUE(body.html);
  EXPECT_EQ(count(*body.html, "data:image/jpeg;base64,"), 2u);
  EXPECT_EQ(count(*body.html, "src=\"cid:p\""), 1u);

  // A picture referenced ten thousand times cannot blow up the stored HTML.
  std::string many;
  for (int i = 0; i < 10'000; ++i) many += "<img src=\"cid:m\">";
  body = parse::parse_body(related(many, {picture("m", "image/png", 100'000, 'm')}));
  ASSERT_TRUE(body.html);
  EXPECT_LT(body.html->size(), 2'500'000u);
}

TEST(ParseBody, WhichPicturesAreEmbedded) {
  struct Case {
    std::string html;
    std::string part;
    bool embedded;
  };
  const Case cases[] = {
      {"<img src=\"cid:x\">", picture("x", "image/PNG", 10, 'x'), true},
      {"<img src=\"cid:x\">", picture("x", "image/webp", 10, 'x'), true},
      {"<img src=\"cid:x\">", picture("x", "image/svg+xml", 10, 'x'), false},
      {"<img src=\"cid:x\">", picture("x", "application/octet-stream", 10, 'x'), false},
      {"<img src=\"cid:x\">", "Content-ID: <x>\n\nxxxxxxxxxx", false},        // no Content-Type
      {"<img src=\"cid:\">", "Content-Type: image/png\nContent-ID: <>\n\nxx", false},  // empty id
      {"<img src=\"cid:X\">", picture("x", "image/png", 10, 'x'), false},     // case-sensitive
      {"<img src=\"cid:xy\">", picture("x", "image/png", 10, 'x'), false},    // whole reference only
      {"<p>see cid:x</p>", picture("x", "image/png", 10, 'x'), false},       // text is left alone
      {"<img src=\"cid:a&amp;b\">", picture("a&b", "image/png", 10, 'x'), true},
      // The reference is read as an engine reads a source, and as RFC 2392
      // says: the scheme in any case, %-escapes decoded, the id itself exact.
      {"<img src=\"CID:x\">", picture("x", "image/png", 10, 'x'), true},
      {"<img src=\"Cid:part%40example.com\">", picture("part@example.com", "image/png", 10, 'x'), true},
      {"<img src=\"cid:%78%2Fy\">", picture("x/y", "image/png", 10, 'x'), true},
      {"<img src=\"cid:50%25off%zz\">", picture("50%off%zz", "image/png", 10, 'x'), true},
      {"<img src=\" \n cid:x\t\">", picture("x", "image/png", 10, 'x'), true},
      {"<img src=\"c&#9;i&#10;d:x\">", picture("x", "image/png", 10, 'x'), true},
      {"<img src=\"cid:%58\">", picture("x", "image/png", 10, 'x'), false},  // an escaped capital is a capital
      {"<img alt=\"cid:x\" title=\"cid:x\">", picture("x", "image/png", 10, 'x'), false},  // a source only
  };
  for (const auto& c : cases) {
    auto body = parse::parse_body(related(c.html, {c.part}));
    ASSERT_TRUE(body.html) << c.html;
    EXPECT_EQ(body.html->find("data:image/") != std::string::npos, c.embedded) << c.html << "\n" << c.part;
    // A part shown in the body is not listed as a file to open.
    ASSERT_EQ(body.attachments.size(), 1u) << c.html;
    EXPECT_EQ(body.attachments[0].content_id.has_value(), c.embedded) << c.html;
  }
}

// Only a picture the HTML body shows is left out of the list (and out of the
// attachment index); one marked as an attachment or never referenced is
// listed so that it can be opened.
TEST(ParseBody, PicturesWithContentIdThatTheBodyDoesNotShowAreListed) {
  const std::string raw =
      related("<img src=\"cid:shown\"><img src=\"cid:marked\">",
              {picture("shown", "image/png", 4, 's'),
               "Content-Type: image/png; name=\"marked.png\"\nContent-ID: <marked>\n"
               "Content-Disposition: attachment\n\nmmmm",
               picture("unused", "image/gif", 3, 'u')});
  auto body = parse::parse_body(raw);
  const std::vector<parse::AttachmentMeta> expected = {
      {"attachment", "image/png", 4, "shown"},
      {"marked.png", "image/png", 4, std::nullopt},
      {"attachment", "image/gif", 3, std::nullopt},
  };
  EXPECT_EQ(body.attachments, expected);
  ASSERT_TRUE(body.html);
  EXPECT_EQ(count(*body.html, "data:image/png;base64,"), 2u);  // marked as an attachment, still shown
  EXPECT_EQ(parse::attachment_bytes(raw, 0), "mmmm");
  EXPECT_EQ(parse::attachment_bytes(raw, 1), "uuu");
  EXPECT_FALSE(parse::attachment_bytes(raw, 2));
}

// A part counts as shown only when a reference to it was embedded: one the
// HTML names by cid: that is not a picture that can be embedded, or does not
// fit the budget, is listed and keeps its place in the attachment index.
TEST(ParseBody, PartsNamedByCidButNotEmbeddedAreListed) {
  const std::string raw = related(
      "<a href=\"cid:doc\">report</a><img src=\"cid:vector\"><img src=\"cid:big\"><img src=\"cid:small\">",
      {"Content-Type: application/pdf; name=\"report.pdf\"\nContent-ID: <doc>\n\n%PDF",
       picture("vector", "image/svg+xml", 5, 'v'), picture("big", "image/png", 2'000'000, 'b'),
       picture("small", "image/png", 3, 's')});
  auto body = parse::parse_body(raw);
  const std::vector<parse::AttachmentMeta> expected = {
      {"report.pdf", "application/pdf", 4, std::nullopt},
      {"attachment", "image/svg+xml", 5, std::nullopt},
      {"attachment", "image/png", 2'000'000, std::nullopt},
      {"attachment", "image/png", 3, "small"},
  };
  EXPECT_EQ(body.attachments, expected);
  ASSERT_TRUE(body.html);
  EXPECT_EQ(count(*body.html, "data:image/png;base64,c3Nz"), 1u);
  EXPECT_EQ(count(*body.html, "\"cid:big\""), 1u);
  EXPECT_EQ(parse::attachment_bytes(raw, 0), "%PDF");
  EXPECT_EQ(parse::attachment_bytes(raw, 1), "vvvvv");
  EXPECT_EQ(parse::attachment_bytes(raw, 2)->size(), 2'000'000u);
  EXPECT_FALSE(parse::attachment_bytes(raw, 3));
}

// Structure that GMime cannot read is read as RFC 2045 and 2046 say, and as
// other mail programs show it.
TEST(ParseBody, UnusableStructure) {
  struct Case {
    const char* what;
    std::string raw;
    const char* text;
    std::vector<parse::AttachmentMeta> attachments;
  };
  const Case cases[] = {
      {"type without subtype", "From: a@x.com\nContent-Type: text\n\nhello\n", "hello\n", {}},
      {"unusable type keeps its parameters",
       "From: a@x.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n--b\n"
       "Content-Type: image; name=\"p.png\"\n\npng\n--b--\n",
       "body", {{"p.png", "text/plain", 3, std::nullopt}}},
      {"multipart without boundary",
       "From: a@x.com\nContent-Type: multipart/mixed\n\nplain words\n--x\nmore\n", "plain words\n--x\nmore\n", {}},
      {"multipart with an empty boundary",
       "From: a@x.com\nContent-Type: multipart/mixed; boundary=\"\"\n\nfirst\n--\nsecond\n", "first\n--\nsecond\n", {}},
      {"multipart without boundary, in its charset",
       "From: a@x.com\nContent-Type: multipart/mixed; charset=iso-8859-1\n\ncaf\xE9\n", "café\n", {}},
      {"boundary never found",
       "From: a@x.com\nContent-Type: multipart/alternative; boundary=zz\n\nonly text\n", "only text\n", {}},
      {"digest part without a type",
       "From: a@x.com\nContent-Type: multipart/mixed; boundary=m\n\n--m\n\nintro\n--m\n"
       "Content-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: in@x.com\nSubject: In\n\nInner\n--d--\n--m--\n",
       "intro", {{"attachment", "message/rfc822", 33, std::nullopt}}},
      // Type and subtype are tokens: blanks and comments around them are allowed.
      {"spaced octet-stream stays what it says",
       "From: a@x.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n--b\n"
       "Content-Type: application / octet-stream; name=\"f.bin\"\n\nbin\n--b\n"
       "Content-Type: (raw) application (data) /\t(of) octet-stream (any kind)\n\nbin\n--b--\n",
       "body", {{"f.bin", "application/octet-stream", 3, std::nullopt}, {"attachment", "application/octet-stream", 3, std::nullopt}}},
      {"multipart inside a multipart without boundary",
       "From: a@x.com\nContent-Type: multipart/mixed; boundary=m\n\n--m\n\nfirst\n--m\n"
       "Content-Type: multipart/alternative\n\nsecond\n--m--\n",
       "first", {}},
  };
  for (const auto& c : cases) {
    auto body = parse::parse_body(c.raw);
    EXPECT_EQ(body.text, c.text) << c.what;
    EXPECT_EQ(body.attachments, c.attachments) << c.what;
  }
}

TEST(ParseBody, ScriptInHtmlBodyNeverSurvives) {
  auto body = parse::parse_body(fixture("alternative.eml"));
  ASSERT_TRUE(body.html);
  EXPECT_EQ(body.html->find("script"), std::string::npos);
  EXPECT_EQ(body.html->find("onclick"), std::string::npos);
  EXPECT_EQ(body.html->find("color:red"), std::string::npos);
}

TEST(ParseBody, HtmlOnlyTextOfHostileMarkupStaysBounded) {
  std::string deep = "From: a@x.com\nContent-Type: text/html\n\n";
  for (int i = 0; i < 50'000; ++i) deep += "<div>";
  deep += "deep text";
  auto body = parse::parse_body(deep);
  EXPECT_EQ(body.text, "deep text");
  ASSERT_TRUE(body.html);
  EXPECT_EQ(*body.html, "<div>deep text</div>");
}

}  // namespace
