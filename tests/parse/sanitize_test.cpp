/*
 * Checks the HTML functions: sanitize_html against a fixed policy of kept elements, attributes and
 * link schemes, filter_style for inline CSS, and html_to_text and html_to_quoted_text for
 * plain-text readings. Hostile inputs must leave nothing that testing_support::html_hazards
 * reports, and cleaning its own output must change nothing. html::within_bounds decides whether
 * markup is parsed at all; input past its bounds falls back to escaped text. Every output must
 * also be valid UTF-8 without NUL.
 */
#include <gtest/gtest.h>
#include <random>

#include <string>
#include <vector>

#include "parse/html_scan.hpp"
#include "parse/sanitize.hpp"
#include "support/html_hazards.hpp"
#include "parse/utf8.hpp"

namespace {

// Each row fixes the exact output. Script and style go with their content, while font loses only
// its tags. A javascript href is removed and leaves a bare <a>. A kept link loses target and gets
// rel="noopener noreferrer", and rel on a link without href is dropped. Only the cid image source
// survives. Event, class, id and data- attributes go. Table attributes are kept except background,
// and a tbody is inserted where a tbody would be. cite is kept as written. Values are rewritten in
// double quotes with &quot; and &amp;, and U+00A0 as &nbsp;.
TEST(Sanitize, Policy) {
  struct Case {
    const char* html;
    const char* cleaned;
  };
  const Case cases[] = {
      {"<script>alert(1)</script>x<style>p{}</style>y<font color=red>f</font><center>c</center>",
       "xyf<center>c</center>"},
      {"<a href=\"javascript:alert(1)\">j</a>", "<a>j</a>"},
      {"<a href=\"mailto:a@b\" rel=opener target=_blank>m</a>",
       "<a href=\"mailto:a@b\" rel=\"noopener noreferrer\">m</a>"},
      {"<a>no href</a><a rel=opener>no href</a>", "<a>no href</a><a>no href</a>"},
      {"<img src=\"cid:x\" alt=a><img src=\"data:image/png;base64,AA\">", "<img src=\"cid:x\" alt=\"a\"><img>"},
      {"<p onclick=x class=c id=i data-x=1>p</p>", "<p>p</p>"},
      {"<table cellpadding=2 bgcolor=red><tr><td bgcolor=red background=x colspan=2>c</td></tr></table>",
       "<table cellpadding=\"2\" bgcolor=\"red\"><tbody><tr><td bgcolor=\"red\" colspan=\"2\">c</td></tr></tbody></table>"},
      {"<table><tfoot align=left><tr><td>f</td></tr></tfoot></table>", "<table><tr><td>f</td></tr></table>"},
      {"<map name=m><area href=javascript:x>area text</map><img usemap=#m src=a.png>", "area text<img src=\"a.png\">"},
      {"<bdo dir=rtl>b</bdo><p dir=rtl>p</p>", "<bdo dir=\"rtl\">b</bdo><p>p</p>"},
      {"<blockquote cite=\"javascript:x\">q</blockquote>", "<blockquote cite=\"javascript:x\">q</blockquote>"},
      {"<p title='a\"b&c'>t &amp; &lt;x&gt;\xC2\xA0</p>", "<p title=\"a&quot;b&amp;c\">t &amp; &lt;x&gt;&nbsp;</p>"},
      {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      {"a<!-- comment -->b<![CDATA[c]]>", "ab"},
      // Never drawn, so never shown: the title, with or without a head.
      {"<html><head><title>T</title></head><body>b</body></html>", "b"},
      {"<title>T</title>b<title>U</title>", "b"},
      {"<template><p>t</p></template>x", "x"},
      // Fallback content for browsers without frames or plug-ins, and an SVG
      // drawing's description.
      {"<iframe>fallback <b>f</b></iframe>x", "x"},
      {"<noembed>fallback</noembed><noframes>fallback</noframes>x", "x"},
      {"<svg><desc>drawing of a cat</desc><title>cat</title></svg>x", "x"},
      {"<desc>not SVG</desc>", "not SVG"},
      {"<br><hr size=2><wbr><col span=2>", "<br><hr size=\"2\"><wbr>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::sanitize_html(c.html), c.cleaned) << c.html;
}

// open_link trims Unicode white space before it reads a scheme, so the
// sanitiser reads past it too, and past invisible format characters.
TEST(Sanitize, LinkSchemeBehindUnicodeSpaceOrInvisibleCharacters) {
  // A forbidden scheme behind leading white space or invisible characters still loses its href. An
  // allowed scheme or a relative path keeps the leading character in the written href, and still
  // gets the rel value. For img src, tab, newline, CR and the outer spaces are removed, while the
  // inner space stays.
  struct Case {
    const char* html;
    const char* cleaned;
  };
  const Case cases[] = {
      {"<a href='&#x2028;javascript:alert(1)'>x</a>", "<a>x</a>"},
      {"<a href='&#xA0;javascript:alert(1)'>x</a>", "<a>x</a>"},
      {"<a href='&#x1680;&#x2000;&#x200A;javascript:alert(1)'>x</a>", "<a>x</a>"},
      {"<a href='&#x200B;&#x3000;&#xFEFF;&#x200E;JaVaScRiPt:alert(1)'>x</a>", "<a>x</a>"},
      {"<a href='&#x2029;&#x202F;&#x205F; data:text/html,x'>x</a>", "<a>x</a>"},
      {"<img src='&#x2060;&#xE0001;vbscript:x'>", "<img>"},
      // A picture's source is written as an engine reads it.
      {"<img src=' &#9;HT&#10;TPS://x.example/a b.png&#13; '>", "<img src=\"HTTPS://x.example/a b.png\">"},
      {"<a href='&#x2003;mailto:a@b'>m</a>", "<a href=\"\u2003mailto:a@b\" rel=\"noopener noreferrer\">m</a>"},
      {"<a href='&#x2028;page.html'>r</a>", "<a href=\"\u2028page.html\" rel=\"noopener noreferrer\">r</a>"},
      // Only what comes first is skipped: inside the scheme it ends the scheme.
      {"<a href='java&#x200B;script:x'>s</a>",
       "<a href=\"java\u200Bscript:x\" rel=\"noopener noreferrer\">s</a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::sanitize_html(c.html), c.cleaned) << c.html;
}

// Declarations are judged one at a time. position is dropped in any case. Names with a star,
// underscore, backslash or trailing digit are dropped, while a name with no colon such as "bold"
// is kept. Comments are removed, and an unterminated one drops all after it. url(), expression()
// and the image functions remove their declaration, as does any backslash escape. Height-following
// viewport units become fixed lengths: 100vh becomes calc(100*7.6px), vmin wraps min(1vw,7.6px)
// and vmax wraps max(1vw,7.6px). Width units, malformed numbers, strings, names and hex colours
// are kept.
TEST(Sanitize, StyleFilter) {
  struct Case {
    const char* style;
    const char* kept;
  };
  const Case cases[] = {
      {"color: red; position: absolute; top: 0", "color: red; top: 0"},
      {"color:red;/* x */top:0", "color:red;top:0"},
      {"color:red;/* unterminated top:0", "color:red;"},
      {"POSITION:fixed;*zoom:1;font-size2:3;mso-position-horizontal:left;z-index:9", "mso-position-horizontal:left;z-index:9"},
      {"bold;font_size:1;c\\olor:red", "bold"},
      {"position :absolute;Position:relative", ""},
      {"background:url(https://t.example/x.gif);color:red", "color:red"},
      {"background-image:URL( 'x' );width:1px", "width:1px"},
      {"width:expression(alert(1))", ""},
      {"background:image-set('a.png' 1x);b:-webkit-image-set(x);c:cross-fade(a,b);d:element(#x);e:image(x)", ""},
      {"color:\\72 ed;font-family:\"a\\\"b\"", ""},
      {"background:u/**/rl(x)", ""},
      // Lengths that follow the viewport's height are taken against a fixed
      // height: the frame is as tall as the mail, so they would grow it.
      {"height:100vh;width:100%", "height:calc(100*7.6px);width:100%"},
      {"min-height:100VMAX", "min-height:calc(100*max(1vw,7.6px))"},
      {"height: 100dvh; padding:1.5svh 2vw", "height: calc(100*7.6px); padding:calc(1.5*7.6px) 2vw"},
      {"width:calc(100vw - 100vh + 215px)", "width:calc(100vw - calc(100*7.6px) + 215px)"},
      {"margin:-5lvmin .5cqh 1e2vb +3CQMAX", "margin:calc(-5*min(1vw,7.6px)) calc(.5*7.6px) calc(1e2*7.6px) calc(+3*max(1vw,7.6px))"},
      // Widths, other units, strings, names and colours stay as written.
      {"width:50vw;height:10vi;max-width:3cqw;line-height:2em;top:1e-vh;left:10px5vh",
       "width:50vw;height:10vi;max-width:3cqw;line-height:2em;top:1e-vh;left:10px5vh"},
      {"font-family:\"5vh\",x5vh,'1vmin';color:#10vh", "font-family:\"5vh\",x5vh,'1vmin';color:#10vh"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::filter_style(c.style), c.kept) << c.style;
  const std::string html = "<p style=\"position:fixed\">x</p>";
  // When every declaration is removed, sanitize_html still writes the style attribute, now empty.
  EXPECT_EQ(parse::sanitize_html(html), "<p style=\"\">x</p>");
}

// Each vector is a way to run script, load remote content or cover the page. The test does not fix
// the exact output. It asks only that html_hazards finds nothing, that no "<script" or "<svg" text
// remains, and that a second pass changes nothing.
TEST(Sanitize, XssVectorsAreInert) {
  const char* vectors[] = {
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//x.example/x.js></SCRIPT>",
      "<scr<script>ipt>alert(1)</scr</script>ipt>",
      "<img src=x onerror=alert(1)>",
      "<body onload=alert(1)>",
      "<p onmouseover=\"alert(1)\" ONCLICK=alert(2)>x</p>",
      "<a href=\"javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
      "<a href=\"jav&Tab;ascript:alert(1)\">x</a>",
      "<a href=\"jav&#10;ascript:alert(1)\">x</a>",
      "<a href=\"&#106;avascript:alert(1)\">x</a>",
      "<a href=\"&#x6A;&#x61;&#x76;&#x61;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3A;alert(1)\">x</a>",
      "<a href=\"javascript&colon;alert(1)\">x</a>",
      "<a href=\" JAVASCRIPT:alert(1)\">x</a>",
      "<a href=\"&#x1;javascript:alert(1)\">x</a>",
      "<a href=\"\x01\x02 javascript:alert(1)\">x</a>",
      "<a href=javascript:alert(1)>x</a>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
      "<a href=\"file:///etc/passwd\">x</a>",
      "<img src=\"javascript:alert(1)\">",
      "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">",
      "<svg onload=alert(1)><script>alert(2)</script><a xlink:href=\"javascript:alert(3)\">x</a></svg>",
      "<svg><style><img src=x onerror=alert(1)></style></svg>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(2)>",
      "<math href=\"javascript:alert(1)\"><mi xlink:href=\"javascript:alert(2)\">x</mi></math>",
      "<svg><foreignObject><iframe srcdoc=\"<script>alert(1)</script>\"></iframe></foreignObject></svg>",
      "<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>",
      "<iframe src=\"https://x.example\"></iframe>",
      "<base href=\"javascript:alert(1)//\"><a href=\"x\">x</a>",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<link rel=stylesheet href=https://x.example/x.css>",
      "<object data=\"javascript:alert(1)\"></object><embed src=\"x.swf\">",
      "<form action=\"https://x.example\"><input name=q><button formaction=javascript:alert(1)>b</button></form>",
      "<video poster=javascript:alert(1)><source src=x></video><audio src=x onerror=alert(1)>",
      "<p style=\"width:expression(alert(1))\">x</p>",
      "<p style=\"background:url(javascript:alert(1))\">x</p>",
      "<p style=\"background:URL(https://t.example/pixel.gif)\">x</p>",
      "<p style=\"background:u\\72l(x)\">x</p>",
      "<p style=\"behavior:url(x.htc);-moz-binding:url(x.xml#x)\">x</p>",
      "<div style=\"position:fixed;top:0;left:0;width:100%;height:100%\">overlay</div>",
      "<style>@import 'https://x.example/x.css';</style>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<xmp><img src=x onerror=alert(1)></xmp>",
      "<noembed><img src=x onerror=alert(1)></noembed>",
      "<textarea><img src=x onerror=alert(1)></textarea>",
      "<title><img src=x onerror=alert(1)></title>",
      "<plaintext><img src=x onerror=alert(1)>",
      "<template><img src=x onerror=alert(1)></template>",
      "<!--<img src=x onerror=alert(1)>-->",
      "<![CDATA[<img src=x onerror=alert(1)>]]>",
      "<a href=\"https://ok.example\" target=_blank rel=opener>x</a>",
      "<img src=x usemap=#m><map name=m><area href=javascript:alert(1)></map>",
      "<div id=x class=y data-bind=\"alert(1)\" name=z>x</div>",
      "<a href=\"https://x\" ping=\"https://t.example\">x</a>",
      "<img srcset=\"https://t.example/x.gif 1x\" src=\"cid:a\">",
      "<td background=\"https://t.example/x.gif\">x</td>",
      "<isindex action=javascript:alert(1) type=image>",
      "<keygen autofocus onfocus=alert(1)>",
      "<details open ontoggle=alert(1)><summary>s</summary></details>",
      "<p title=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">x</p>",
      "<img src=\"x\" alt=\"\" onerror=\"alert(1)\"/onerror=alert(2)>",
      "<a/href=\"javascript:alert(1)\">x</a>",
      "<<script>script>alert(1)<</script>/script>",
      "<img src=`x`onerror=alert(1)>",
      "<a href=\"jav&#x18;ascript:alert(1)\">x</a>",
      "<p title=\"a&#13;b&#x0c;c&#x80;d\">x&#13;y&#xFDD0;&#x7f;</p>",
  };
  for (const char* vector : vectors) {
    const std::string cleaned = parse::sanitize_html(vector);
    // A failure prints the input and its cleaned form, so the vector at fault can be read off.
    EXPECT_EQ(testing_support::html_hazards(cleaned), std::vector<std::string>{}) << vector << "\n => " << cleaned;
    // Nothing executable survives even as markup-looking text.
    EXPECT_EQ(cleaned.find("<script"), std::string::npos) << cleaned;
    EXPECT_EQ(cleaned.find("<svg"), std::string::npos) << cleaned;
    // Cleaning is stable: the output read back and cleaned again is the same,
    // so a second parser cannot see different markup.
    EXPECT_EQ(parse::sanitize_html(cleaned), cleaned) << vector;
  }
}

// Inputs past the parser's bounds come back as one div of text. With 20,000 nested divs, the
// script content is gone and the already escaped &lt;b&gt; stays escaped. With 5,000 attributes,
// the p becomes a div and onclick is gone.
TEST(Sanitize, HostileStructureFallsBackToEscapedText) {
  struct Case {
    std::string html;
    const char* starts;
  };
  std::string deep, attrs = "<p", tables, formatting, lists;
  for (int i = 0; i < 20'000; ++i) deep += "<div>";
  deep += "<script>alert(1)</script>x &lt;b&gt;";
  for (int i = 0; i < 5'000; ++i) attrs += " a" + std::to_string(i) + "=1";
  attrs += " onclick=alert(1)>text";
  for (int i = 0; i < 20'000; ++i) tables += "<table><tr><td>";
  for (int i = 0; i < 20'000; ++i) formatting += "<b><i><u><s><em><strong>x";
  for (int i = 0; i < 50'000; ++i) lists += "<ol><li>";
  const Case cases[] = {
      {deep, "<div>x &lt;b&gt;</div>"},
      {attrs, "<div>text</div>"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::sanitize_html(c.html), c.starts);
  // For the deep tables, formatting runs and lists, only the opening div is fixed. The output must
  // carry no hazard, and html_to_text must produce no '<' at all.
  for (const std::string* html : {&tables, &formatting, &lists}) {
    std::string cleaned = parse::sanitize_html(*html);
    EXPECT_TRUE(cleaned.starts_with("<div>")) << cleaned.substr(0, 80);
    EXPECT_EQ(testing_support::html_hazards(cleaned), std::vector<std::string>{});
    EXPECT_EQ(parse::html_to_text(*html).find('<'), std::string::npos);
  }
}

// Pins the limits of within_bounds. 600 nested divs pass and 601 fail, and 64 attributes on one
// element pass while 65 fail. 1,000 copies of <b>x</b> pass, but 200,000 fail on density alone.
// Implicitly closed p, li and td, closed divs, and markup inside a comment or script do not count
// toward depth.
TEST(Sanitize, PreScanBounds) {
  auto nested = [](int depth) {
    std::string html;
    for (int i = 0; i < depth; ++i) html += "<div>";
    return html + "x";
  };
  auto attributes = [](int count) {
    std::string html = "<p";
    for (int i = 0; i < count; ++i) html += " a" + std::to_string(i) + "=1";
    return html + ">x</p>";
  };
  auto repeated = [](const std::string& markup, int times) {
    std::string html;
    for (int i = 0; i < times; ++i) html += markup;
    return html;
  };
  struct Case {
    std::string html;
    bool parsed;  // false: the sanitiser falls back to text only
  };
  const Case cases[] = {
      {nested(600), true},
      {nested(601), false},
      // Elements the parser closes by itself do not deepen the estimate.
      {repeated("<p>x<li>y<td>z", 2000), true},
      {repeated("<div>x</div>", 5000), true},
      {attributes(64), true},
      {attributes(65), false},
      // Dense markup is fine in small amounts, not by the megabyte.
      {repeated("<b>x</b>", 1000), true},
      {repeated("<b>x</b>", 200'000), false},
      // Markup inside comments and raw text does not count.
      {"<!--" + nested(1000) + "-->ok", true},
      {"<script>" + nested(1000) + "</script>ok", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse::html::within_bounds(c.html), c.parsed) << c.html.substr(0, 60);
}

TEST(Sanitize, OutputIsValidUtf8) {
  const std::string inputs[] = {
      std::string("<p title=\"\xFF\xFE\">\xC0\xAF\x00x</p>", 18),
      std::string("<p>\xED\xA0\x80 lone surrogate</p>"),
      std::string("<a href=\"https://x/\xE2\x82\">x</a>"),
  };
  for (const auto& input : inputs) {
    std::string cleaned = parse::sanitize_html(input);
    EXPECT_TRUE(parse::text::is_utf8(cleaned)) << cleaned;
    EXPECT_EQ(cleaned.find('\0'), std::string::npos);
  }
}

// gumbo sums the digits of a numeric reference without a bound; every
// reference past U+10FFFF must read as U+FFFD, in text and in attributes, on
// every path, and never cut the text after it.
TEST(Sanitize, ReferencesBeyondUnicode) {
  struct Case {
    const char* html;
    const char* cleaned;
    const char* text;
  };
  // The expected values show a reference above U+10FFFF becoming U+FFFD and U+10FFFD kept as is.
  // Leading zeros are accepted, and &#; or &#x; without digits stays literal text, escaped as
  // &amp; in HTML.
  const Case cases[] = {
      {"a&#x80000080;b", "a\uFFFDb", "a\uFFFDb"},
      {"&#111111111111111111;x", "\uFFFDx", "\uFFFDx"},
      {"<p>before&#x100000000;after</p>", "<p>before\uFFFDafter</p>", "before\uFFFDafter"},
      {"<p>n&#X0000000000000000000000100000000</p>", "<p>n\uFFFD</p>", "n\uFFFD"},
      {"<p title=\"a&#4294967295;b\">t</p>after", "<p title=\"a\uFFFDb\">t</p>after", "t\nafter"},
      {"&#x110000;|&#x10FFFD;|&#0000000000065;|&#;|&#x;", "\uFFFD|\U0010FFFD|A|&amp;#;|&amp;#x;",
       "\uFFFD|\U0010FFFD|A|&#;|&#x;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse::sanitize_html(c.html), c.cleaned) << c.html;
    // sanitize_with_text must agree with both separate functions, so the combined path and the
    // separate ones read references alike.
    const auto both = parse::sanitize_with_text(c.html);
    EXPECT_EQ(both.html, c.cleaned) << c.html;
    EXPECT_EQ(both.text, c.text) << c.html;
    EXPECT_EQ(parse::html_to_text(c.html), c.text) << c.html;
  }
}

// html_to_text collapses white space to one space outside pre. Paragraphs, breaks, list items and
// table rows end lines, and cells are separated by a space. Entities are decoded, with &nbsp; read
// as a space. Head, script, template, title, frame and plug-in fallbacks and SVG desc and title
// are dropped, while SVG text and a desc outside SVG are kept.
TEST(HtmlToText, Conversion) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><p>One  two\nthree</p><p>Four</p></body></html>",
       "One two three\nFour"},
      {"a<br>b<br><br>c", "a\nb\n\nc"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"<ul><li>x</li><li>y</li></ul>", "x\ny"},
      {"<pre>  keep\n  spaces</pre>", "  keep\n  spaces"},
      {"<script>var x;</script><template>t</template>&amp;&lt;&nbsp;&#233;", "&< é"},
      {"<title>T</title><p>b</p>", "b"},
      {"<iframe>fallback <b>f</b></iframe><p>b</p>", "b"},
      {"<noembed>fallback</noembed><noframes><p>fallback</p></noframes><p>b</p>", "b"},
      {"<p>b<svg><desc>drawing of a cat</desc><title>cat</title><text>c</text></svg></p>", "bc"},
      {"<p><desc>not SVG</desc></p>", "not SVG"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::html_to_text(c.html), c.text) << c.html;
}

// The quoted text is the text with marks before its lines and nothing else:
// with each line's leading "> " marks, the marks of list items and the
// indentation taken off, it reads exactly as html_to_text reads the same
// markup. Markup made from a fixed seed, of the
// pieces that make lines (paragraphs, breaks, quotes in quotes, preformatted
// text, lists, white space), parsed and too deep to parse.
TEST(HtmlToText, QuotedTextIsTheTextWithMarksBeforeItsLines) {
  const std::vector<std::string> pieces = {"<p>", "</p>", "<br>", "<blockquote>", "</blockquote>", "<pre>", "</pre>",
                                           "<ul><li>", "</li></ul>", "<div>", "</div>", "word", "two words", " ",
                                           "\n", "\n\n", "&nbsp;", "<b>b</b>", "<td>cell</td>"};
  // The fixed seed makes the 3,000 rounds the same on every run, so a failure can be repeated.
  std::mt19937 random(70);
  // Strips from each line the leading "> " marks, a lone ">", leading spaces, one "- " or bare "-"
  // list mark and the spaces after it. It then rejoins the lines with '\n'. Because the loop runs
  // while start <= size, a trailing newline yields a final empty line.
  const auto unmarked = [](const std::string& quoted) {
    std::string out;
    std::size_t start = 0;
    while (start <= quoted.size()) {
      std::size_t end = quoted.find('\n', start);
      if (end == std::string::npos) end = quoted.size();
      std::string_view line = std::string_view(quoted).substr(start, end - start);
      while (line.starts_with("> ")) line.remove_prefix(2);
      if (line == ">") line = {};
      while (line.starts_with(" ")) line.remove_prefix(1);
      if (line.starts_with("- ") || line == "-") line.remove_prefix(std::min<std::size_t>(2, line.size()));
      while (line.starts_with(" ")) line.remove_prefix(1);
      if (start > 0) out += '\n';
      out.append(line);
      start = end + 1;
    }
    return out;
  };
  // Each round joins 1 to 30 random pieces. Every hundredth round is wrapped in 700 divs, more
  // than the 600 levels within_bounds accepts, so the fallback path is compared too.
  for (int round = 0; round < 3000; ++round) {
    std::string html;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) html += pieces[random() % pieces.size()];
    if (round % 100 == 0)
      for (int i = 0; i < 700; ++i) html = "<div>" + html;
    const std::string quoted = parse::html_to_quoted_text(html);
    EXPECT_EQ(unmarked(quoted), unmarked(parse::html_to_text(html))) << html;
    // With no blockquote and no list item, there are no marks to add, so the quoted text must
    // equal the plain text exactly.
    if (html.find("<blockquote>") == std::string::npos && html.find("<li>") == std::string::npos) {
      EXPECT_EQ(quoted, parse::html_to_text(html)) << html;
    }
  }
}

}  // namespace
