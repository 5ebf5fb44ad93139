/*
 * Tests the page bridge's helpers that need no running engine. event_script wraps an event name
 * and a JSON payload in a dispatch call. is_page_event limits which names may be sent.
 * answer_envelope builds the reply object for a command, and register_app_resources makes the
 * built front end available through GResource lookups.
 */
#include "platform/web_view.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;

TEST(WebViewBridge, EventPayloadCannotLeaveItsScript) {
  // Quotes, a closing script tag, line and paragraph separators and bytes that
  // are not UTF-8 all stay inside one ASCII JSON literal.
  const json payload = {{"subject", "\"); alert(1); (\"\u2028\u2029</script>\xff"}, {"n", 3}};
  // The payload mixes quote marks, a closing script tag, U+2028 and U+2029 and a lone invalid
  // byte, to test escaping.
  const std::string script = platform::event_script("mail-changed", payload);
  ASSERT_FALSE(script.empty());
  for (unsigned char c : script) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  const std::string prefix = "window.__QUILLMERE_DISPATCH__ && window.__QUILLMERE_DISPATCH__(\"mail-changed\", ";
  ASSERT_EQ(script.rfind(prefix, 0), 0u) << script;
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  // The payload is recovered by cutting off the fixed dispatch prefix and the trailing ");" and
  // parsing what is left.
  const json back = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  // The invalid byte comes back as the Unicode replacement character rather than being dropped.
  EXPECT_EQ(back["subject"], "\"); alert(1); (\"\u2028\u2029</script>\xef\xbf\xbd");
  EXPECT_EQ(back["n"], 3);
}

TEST(WebViewBridge, OnlyKnownEventNamesAreSent) {
  for (const char* name : {"mail-changed", "sync-progress", "send-failed", "send-held", "sent-copy-failed",
                           "update-available", "outbox-changed", "unhandled-key", "link-clicked"})
    EXPECT_TRUE(platform::is_page_event(name)) << name;
  // Matching is exact: a change of case, a trailing blank, appended script or an unknown name is
  // rejected, and event_script then returns an empty string.
  for (const char* name : {"", "Mail-changed", "mail-changed\");alert(1);//", "mail-changed ", "x"}) {
    EXPECT_FALSE(platform::is_page_event(name)) << name;
    EXPECT_EQ(platform::event_script(name, json::object()), "");
  }
}

TEST(WebViewBridge, AnswerEnvelopes) {
  // On success the answer text is parsed as JSON and placed under "v". On failure the text is kept
  // as a plain string under "e".
  EXPECT_EQ(json::parse(platform::answer_envelope(true, "[1,2]")), json({{"ok", true}, {"v", {1, 2}}}));
  EXPECT_EQ(json::parse(platform::answer_envelope(true, "null")), json({{"ok", true}, {"v", nullptr}}));
  EXPECT_EQ(json::parse(platform::answer_envelope(false, "Command \"x\" not found")),
            json({{"ok", false}, {"e", "Command \"x\" not found"}}));
}

TEST(WebViewResources, BuiltFrontEndIsEmbedded) {
  // The resources must be registered before g_resources_lookup_data can find the embedded
  // index.html.
  platform::register_app_resources();
  GBytes* index = g_resources_lookup_data("/org/quillmere/app/ui/index.html", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE(index, nullptr);
  const std::string text(static_cast<const char*>(g_bytes_get_data(index, nullptr)), g_bytes_get_size(index));
  g_bytes_unref(index);
  EXPECT_NE(text.find("<html"), std::string::npos);
  EXPECT_NE(text.find("/assets/"), std::string::npos);
}

}  // namespace
