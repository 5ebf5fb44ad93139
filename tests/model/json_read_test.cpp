// The readers of command arguments and JSON columns: defaults, refusal texts
// (with positions for column texts), range checks and the positional form.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/json_read.hpp"
#include "model/json_write.hpp"

namespace {

// What reading answers: the refusal text, or "accepted".
template <class Record>
std::string argument(std::string_view json) {
  // Uses the throwing parse, so malformed JSON raises a parse error that is not caught here. Each
  // caller passes well-formed JSON and tests only the reader.
  try {
    (void)model::read_argument<Record>(nlohmann::json::parse(json));
    return "accepted";
  } catch (const model::ReadError& e) {
    // The expected argument messages carry no line or column, unlike the column messages below.
    return e.message();
  }
}

template <class Record>
std::string column(std::string_view text) {
  // Reads straight from the text, so refusals end with a line and column.
  try {
    (void)model::read_column<Record>(text);
    return "accepted";
  } catch (const model::ReadError& e) {
    return e.message();
  }
}

// The actual answer is computed while the table is being built, and compared later in the loop.
struct Case {
  const char* what;
  std::string actual;
  std::string expected;
};

// Holds every required draft member except sendAt, so that cases can leave sendAt out or add it
// along with the member under test.
constexpr const char* kDraftHead = R"("accountId":1,"to":"a@b","subject":"s","html":"h")";
// The added text is pasted right after the head, so it must start with a comma.
std::string draft(const std::string& more) { return std::string("{") + kDraftHead + more + "}"; }
std::string account_with_imap(const std::string& imap) {
  // Builds an account with imap as its last member and smtp left out.
  return R"({"address":"a@b","displayName":"A","password":"pw","imap":)" + imap + "}";
}
std::string settings_with_imap(const std::string& imap) { return R"({"imap":)" + imap + "}"; }

TEST(JsonRead, ArgumentRefusals) {
  // The messages follow fixed shapes. A wrong kind of value gives "invalid type", and a right kind
  // out of range gives "invalid value". For example, 2^63 parses as an integer and is too big for
  // i64, while 2^64 and 9.93e2 are parsed as doubles and reported as floating point. In a short
  // draft array, cc and bcc may be absent, so [1,"to"] is reported at subject, length 4.
  const std::vector<Case> cases = {
      // Required, defaulted and optional members.
      {"cc null", argument<OutgoingDraft>(draft(R"(,"sendAt":5,"cc":null)")), "invalid type: null, expected a string"},
      {"no sendAt", argument<OutgoingDraft>(draft("")), "missing field `sendAt`"},
      {"no to and no sendAt", argument<OutgoingDraft>(R"({"accountId":1,"subject":"s","html":"h"})"),
       "missing field `to`"},
      {"forwarded without indexes", argument<OutgoingDraft>(draft(R"(,"sendAt":5,"forwarded":{"messageId":3})")),
       "missing field `indexes`"},
      {"negative attachment index",
       argument<OutgoingDraft>(draft(R"(,"sendAt":5,"forwarded":{"messageId":3,"indexes":[0,-1]})")),
       "invalid value: integer `-1`, expected u64"},
      {"forwarded as a short array", argument<OutgoingDraft>(draft(R"(,"sendAt":5,"forwarded":[3])")),
       "invalid length 1, expected struct ForwardedFiles with 2 elements"},
      {"inline image without data", argument<OutgoingDraft>(draft(R"(,"sendAt":5,"inlineImages":[{"cid":"c"}])")),
       "missing field `dataUrl`"},
      {"attachments not a list", argument<OutgoingDraft>(draft(R"(,"sendAt":5,"attachments":"x.pdf")")),
       "invalid type: string \"x.pdf\", expected a sequence"},
      {"attachments null", argument<OutgoingDraft>(draft(R"(,"sendAt":5,"attachments":null)")),
       "invalid type: null, expected a sequence"},
      {"attachment name without the name", argument<OutgoingDraft>(draft(R"(,"sendAt":5,"attachmentNames":[{"path":"p"}])")),
       "missing field `name`"},
      {"names are matched with case", argument<OutgoingDraft>(draft(R"(,"SendAt":5)")), "missing field `sendAt`"},
      {"imap without security",
       argument<NewAccount>(account_with_imap(R"({"host":"h","port":993,"username":"u"})")),
       "missing field `security`"},
      {"imap of the wrong kind", argument<NewAccount>(account_with_imap("true")),
       "invalid type: boolean `true`, expected struct ServerSettings"},
      {"password as a number", argument<NewAccount>(R"({"address":"a","displayName":"A","password":123456})"),
       "invalid type: integer `123456`, expected a string"},
      {"hasAttachment not a boolean", argument<SearchFilters>(R"({"hasAttachment":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {"date null", argument<SearchFilters>(R"({"date":null})"), "invalid type: null, expected a string"},
      {"signature without html", argument<Signature>(R"({"name":"n"})"), "missing field `html`"},
      {"rule without action", argument<Rule>(R"({"name":"n","fromContains":"x"})"), "missing field `action`"},
      {"rule enabled null", argument<Rule>(R"({"name":"n","action":"flag","enabled":null})"),
       "invalid type: null, expected a boolean"},
      // Security.
      {"security in capitals", argument<ServerSettings>(R"({"host":"h","port":1,"security":"TLS","username":"u"})"),
       "unknown variant `TLS`, expected one of `tls`, `starttls`, `none`"},
      {"security a number", argument<Security>("5"), "invalid type: integer `5`, expected string or map"},
      {"security null", argument<Security>("null"), "invalid type: null, expected string or map"},
      {"security with a value", argument<Security>(R"({"tls":1})"), "invalid type: integer `1`, expected unit"},
      {"security with two keys", argument<Security>(R"({"none":null,"tls":null})"),
       "invalid value: map, expected map with a single key"},
      {"security unknown key", argument<Security>(R"({"ssl":null})"),
       "unknown variant `ssl`, expected one of `tls`, `starttls`, `none`"},
      // Integers: never wrapped, truncated or rounded.
      {"port 70000", argument<ServerSettings>(R"({"host":"h","port":70000,"security":"tls","username":"u"})"),
       "invalid value: integer `70000`, expected u16"},
      {"port -1", argument<ServerSettings>(R"({"host":"h","port":-1,"security":"tls","username":"u"})"),
       "invalid value: integer `-1`, expected u16"},
      {"port 993.0", argument<ServerSettings>(R"({"host":"h","port":993.0,"security":"tls","username":"u"})"),
       "invalid type: floating point `993.0`, expected u16"},
      {"port 9.93e2", argument<ServerSettings>(R"({"host":"h","port":9.93e2,"security":"tls","username":"u"})"),
       "invalid type: floating point `993.0`, expected u16"},
      {"port as text", argument<ServerSettings>(R"({"host":"h","port":"993","security":"tls","username":"u"})"),
       "invalid type: string \"993\", expected u16"},
      {"id 2^63", argument<SignatureDefaults>(R"({"accountId":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"id 2^64", argument<SignatureDefaults>(R"({"accountId":18446744073709551616})"),
       "invalid type: floating point `18446744073709552000.0`, expected i64"},
      {"id below -2^63", argument<SignatureDefaults>(R"({"accountId":-9223372036854775809})"),
       "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {"tiny fraction", argument<SignatureDefaults>(R"({"accountId":1.25e-7})"),
       "invalid type: floating point `0.000000125`, expected i64"},
      {"id with a fraction", argument<SignatureDefaults>(R"({"accountId":1.5})"),
       "invalid type: floating point `1.5`, expected i64"},
      {"send time 1e3", argument<OutgoingDraft>(draft(R"(,"sendAt":1e3)")),
       "invalid type: floating point `1000.0`, expected i64"},
      // Records of the wrong kind.
      {"null record", argument<NewAccount>("null"), "invalid type: null, expected struct NewAccount"},
      {"string record", argument<NewAccount>(R"("a\"b\n")"),
       "invalid type: string \"a\\\"b\\n\", expected struct NewAccount"},
      {"number record", argument<Signature>("5"), "invalid type: integer `5`, expected struct Signature"},
      {"boolean record", argument<SearchFilters>("false"), "invalid type: boolean `false`, expected struct SearchFilters"},
      // Positional form.
      {"short new account", argument<NewAccount>(R"(["a@b","A"])"),
       "invalid length 2, expected struct NewAccount with 5 elements"},
      {"long new account", argument<NewAccount>(R"(["a@b","A","pw",null,null,1])"),
       "invalid length 6, expected fewer elements in array"},
      {"empty search filters", argument<SearchFilters>("[]"),
       "invalid length 0, expected struct SearchFilters with 5 elements"},
      {"short signature defaults", argument<SignatureDefaults>("[3,null]"),
       "invalid length 2, expected struct SignatureDefaults with 3 elements"},
      {"short draft names the next required member", argument<OutgoingDraft>(R"([1,"to"])"),
       "invalid length 4, expected struct OutgoingDraft with 14 elements"},
      {"draft cc null by position", argument<OutgoingDraft>(R"([1,"to",null])"),
       "invalid type: null, expected a string"},
      {"short signature", argument<Signature>("[0]"), "invalid length 1, expected struct Signature with 5 elements"},
      {"rule of five", argument<Rule>(R"([0,"n",true,"a",""])"), "invalid length 5, expected struct Rule with 7 elements"},
      {"rule of eight", argument<Rule>(R"([0,"n",true,"a","","flag","",1])"),
       "invalid length 8, expected fewer elements in array"},
  };
  // Comparing after the table is built reports every mismatch, each labelled by its what text,
  // instead of stopping at the first one.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(JsonRead, ColumnRefusals) {
  const std::string server = R"({"host":"h","port":993,"security":"tls","username":"u"})";
  // Columns are 1-based, count the last character read, and are 0 for empty text. In {} x the x is
  // column 4. In {"imap":{"host":"h"}} the missing port is reported at 20, the inner closing
  // brace. A repeated oauth is reported at 21, the closing quote of the second key.
  const std::vector<Case> cases = {
      {"empty text", column<Unsubscribe>(""), "EOF while parsing a value at line 1 column 0"},
      {"white space only", column<AccountSettings>("  \n "), "EOF while parsing a value at line 2 column 1"},
      {"trailing characters", column<AccountSettings>("{} x"), "trailing characters at line 1 column 4"},
      {"two values", column<AccountSettings>("{}{}"), "trailing characters at line 1 column 3"},
      {"duplicate member", column<AccountSettings>(R"({"oauth":true,"oauth":false})"),
       "duplicate field `oauth` at line 1 column 21"},
      {"duplicate nested member",
       column<AccountSettings>(settings_with_imap(R"({"host":"h","host":"i"})")),
       "duplicate field `host` at line 1 column 26"},
      {"missing member, after the brace", column<AccountSettings>(settings_with_imap(R"({"host":"h"})")),
       "missing field `port` at line 1 column 20"},
      {"port 70000", column<AccountSettings>(settings_with_imap(R"({"host":"h","port":70000})")),
       "invalid value: integer `70000`, expected u16 at line 1 column 32"},
      {"port 993.0", column<AccountSettings>(settings_with_imap(R"({"host":"h","port":993.0})")),
       "invalid type: floating point `993.0`, expected u16 at line 1 column 32"},
      {"port null", column<AccountSettings>(settings_with_imap(R"({"host":"h","port":null})")),
       "invalid type: null, expected u16 at line 1 column 31"},
      {"security in capitals",
       column<AccountSettings>(settings_with_imap(R"({"host":"h","port":993,"security":"TLS","username":"u"})")),
       "unknown variant `TLS`, expected one of `tls`, `starttls`, `none` at line 1 column 47"},
      {"security a number",
       column<AccountSettings>(settings_with_imap(R"({"host":"h","port":993,"security":5,"username":"u"})")),
       "expected value at line 1 column 43"},
      {"security map with a number key",
       column<AccountSettings>(settings_with_imap(R"({"host":"h","port":993,"security":{5:null}})")),
       "invalid type: integer `5`, expected variant identifier at line 1 column 44"},
      {"security map with a value",
       column<AccountSettings>(settings_with_imap(R"({"host":"h","port":993,"security":{"tls":true}})")),
       "invalid type: boolean `true`, expected unit at line 1 column 53"},
      {"security map with two members",
       column<AccountSettings>(settings_with_imap(R"({"host":"h","port":993,"security":{"tls":null,"none":null}})")),
       "expected value at line 1 column 53"},
      {"a later line", column<AccountSettings>("{\n  \"oauth\": 1\n}"),
       "invalid type: integer `1`, expected a boolean at line 2 column 12"},
      {"record of the wrong kind", column<AccountSettings>("\"x\""),
       "invalid type: string \"x\", expected struct AccountSettings at line 1 column 3"},
      {"null record", column<Unsubscribe>("null"), "invalid type: null, expected struct Unsubscribe at line 1 column 4"},
      {"short positional record", column<NewAccount>(R"(["a"])"),
       "invalid length 1, expected struct NewAccount with 5 elements at line 1 column 5"},
      {"long positional record", column<Unsubscribe>(R"([null,null,false,1])"),
       "trailing characters at line 1 column 18"},
      // Syntax.
      {"cut short", column<AccountSettings>(R"({"oauth":true)"), "EOF while parsing an object at line 1 column 13"},
      {"trailing comma", column<AccountSettings>(R"({"oauth":true,})"), "trailing comma at line 1 column 15"},
      {"missing comma", column<AccountSettings>(R"({"oauth":true "imap":null})"),
       "expected `,` or `}` at line 1 column 15"},
      {"missing colon", column<AccountSettings>(R"({"oauth" true})"), "expected `:` at line 1 column 10"},
      {"bare key", column<AccountSettings>(R"({oauth:true})"), "key must be a string at line 1 column 2"},
      {"misspelt literal", column<AccountSettings>(R"({"oauth":tru})"), "expected ident at line 1 column 13"},
      {"leading zero", column<DraftContent>(R"({"x":01})"), "invalid number at line 1 column 7"},
      {"number out of range", column<DraftContent>(R"({"x":1e400})"), "number out of range at line 1 column 10"},
      {"bad escape in a skipped member", column<DraftContent>(R"({"x":"\q"})"), "invalid escape at line 1 column 8"},
      {"control character in a string", column<DraftContent>("{\"to\":\"a\x01\"}"),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"unterminated string", column<DraftContent>(R"({"to":"abc)"), "EOF while parsing a string at line 1 column 10"},
      {"bad element list", column<DraftContent>(R"({"attachments":["a" "b"]})"),
       "expected `,` or `]` at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

  // Nesting beyond 128 levels inside a skipped member is refused, not recursed into.
  const std::string deep = "{\"x\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  // rfind from position 0 tests only for the prefix, since the column depends on where the depth
  // limit is hit.
  EXPECT_EQ(column<DraftContent>(deep).rfind("recursion limit exceeded at line 1 column", 0), 0u);
}

TEST(JsonRead, DefaultsAndOptionalMembers) {
  const auto d = model::read_argument<OutgoingDraft>(nlohmann::json::parse(draft(R"(,"sendAt":5)")));
  // Absent cc and bcc read as empty text, absent optional members as nullopt, and absent lists as
  // empty. A null cc, by contrast, is refused in the table above.
  EXPECT_EQ(d, (OutgoingDraft{1, "a@b", "", "", "s", "h", std::nullopt, std::nullopt, {}, std::nullopt, {}, 5, std::nullopt, {}}));

  // sendAt may be negative, and an index of 2^64-1 still fits the u64 indexes. Inline images may
  // also come as positional pairs, and a null inReplyTo reads as absent.
  const auto full = model::read_argument<OutgoingDraft>(nlohmann::json::parse(draft(
      R"(,"sendAt":-5,"cc":"c","bcc":"b","inReplyTo":null,"references":"<r>","attachments":["/t/x.pdf"],)"
      R"("forwarded":{"messageId":9,"indexes":[0,18446744073709551615]},"inlineImages":[["c1","data:,x"]],)"
      R"("draftId":7,"attachmentNames":[{"path":"/t/x.pdf","name":"x/y.pdf"}])")));
  EXPECT_EQ(full, (OutgoingDraft{1, "a@b", "c", "b", "s", "h", std::nullopt, "<r>", {"/t/x.pdf"},
                                 ForwardedFiles{9, {0, 18446744073709551615u}}, {{"c1", "data:,x"}}, -5, 7,
                                 {{"/t/x.pdf", "x/y.pdf"}}}));

  // An explicit null for imap reads the same as leaving it out.
  const auto account = model::read_argument<NewAccount>(nlohmann::json::parse(account_with_imap("null")));
  EXPECT_EQ(account, (NewAccount{"a@b", "A", "pw", std::nullopt, std::nullopt}));
  // 65535, the largest u16, is accepted, and security may be a one-key map whose value is null.
  const auto with_server = model::read_argument<NewAccount>(
      nlohmann::json::parse(account_with_imap(R"({"host":"h","port":65535,"security":{"starttls":null},"username":"u"})")));
  EXPECT_EQ(with_server.imap, (ServerSettings{"h", 65535, Security::starttls, "u"}));

  // Members left out take their defaults: id 0 and empty texts.
  EXPECT_EQ(model::read_argument<Signature>(nlohmann::json::parse(R"({"name":"n","html":"<b>"})")),
            (Signature{0, "n", "<b>", "", ""}));
  // hasAttachment defaults to false, and after is kept even with no before.
  EXPECT_EQ(model::read_argument<SearchFilters>(nlohmann::json::parse(R"({"date":"custom","after":5})")),
            (SearchFilters{std::nullopt, false, "custom", 5, std::nullopt}));
  // An explicit null accountId equals the empty object, and both equal the default-built filters.
  EXPECT_EQ(model::read_argument<SearchFilters>(nlohmann::json::parse(R"({"accountId":null})")), SearchFilters{});
  EXPECT_EQ(model::read_argument<SearchFilters>(nlohmann::json::parse("{}")), SearchFilters{});
  // enabled defaults to true, and the remaining texts default to empty.
  EXPECT_EQ(model::read_argument<Rule>(nlohmann::json::parse(R"({"name":"n","action":"read"})")),
            (Rule{0, "n", true, "", "", "read", ""}));

  EXPECT_EQ(model::read_column<AccountSettings>("{}"), AccountSettings{});
  // White space around tokens and after the value is allowed in column texts.
  EXPECT_EQ(model::read_column<AccountSettings>(" {\"oauth\" : true}\n"), (AccountSettings{std::nullopt, std::nullopt, true}));
  EXPECT_EQ(model::read_column<Unsubscribe>(R"({"mailto":"mailto:x@y"})"), (Unsubscribe{std::nullopt, "mailto:x@y", false}));
  // Members the record does not read, x among them, are skipped whatever their value. An inline
  // image may carry an optional name, shown by the third member of its expected value.
  const auto content = model::read_column<DraftContent>(
      R"({"accountId":3,"forwarded":{"messageId":1,"indexes":[0]},"to":"a","x":[1,{"y":null},-2.5e-3,"\u00e9"],)"
      R"("quote":"q","inReplyTo":null,"attachments":[],)"
      R"("inlineImages":[{"cid":"m","dataUrl":"data:,x","name":"map.png"},{"cid":"n","dataUrl":"data:,y"}]})");
  EXPECT_EQ(content, (DraftContent{"a", "", "", "", "", "q", std::nullopt, std::nullopt, {}, {},
                                   {{"m", "data:,x", "map.png"}, {"n", "data:,y"}}}));
}

TEST(JsonRead, PositionalForm) {
  // Trailing optional elements may be left off: three elements are a full NewAccount.
  EXPECT_EQ(model::read_argument<NewAccount>(nlohmann::json::parse(R"(["a","A","pw"])")),
            (NewAccount{"a", "A", "pw", std::nullopt, std::nullopt}));
  // A nested record may itself be positional, and security may be a bare string inside it.
  EXPECT_EQ(model::read_argument<NewAccount>(nlohmann::json::parse(R"(["a","A","pw",["h",25,"none","u"]])")).imap,
            (ServerSettings{"h", 25, Security::none, "u"}));
  // One null element makes a full SearchFilters, with all later elements taking defaults.
  EXPECT_EQ(model::read_argument<SearchFilters>(nlohmann::json::parse("[null]")), SearchFilters{});
  EXPECT_EQ(model::read_argument<SignatureDefaults>(nlohmann::json::parse("[3,null,12]")),
            (SignatureDefaults{3, std::nullopt, 12}));
  EXPECT_EQ(model::read_argument<Rule>(nlohmann::json::parse(R"([0,"n",false,"a","","flag"])")),
            (Rule{0, "n", false, "a", "", "flag", ""}));
  // An empty array reads as a default AccountSettings, the same result the empty object gives
  // above.
  EXPECT_EQ(model::read_column<AccountSettings>("[]"), AccountSettings{});
  EXPECT_EQ(model::read_column<Unsubscribe>(R"([ "https://x" , null ])"), (Unsubscribe{"https://x", std::nullopt, false}));
}

TEST(JsonRead, RepeatedMembers) {
  // A command argument reaches the reader parsed: the last value of a
  // repeated name is the one kept.
  EXPECT_EQ(model::read_argument<SignatureDefaults>(nlohmann::json::parse(R"({"accountId":1,"accountId":2})")).account_id,
            2);
  // A column text is refused, but only for members the record reads.
  EXPECT_EQ(column<Unsubscribe>(R"({"https":"a","https":"b"})"), "duplicate field `https` at line 1 column 20");
  EXPECT_EQ(column<Unsubscribe>(R"({"x":1,"x":2,"oneClick":true})"), "accepted");
}

TEST(JsonRead, ColumnStrings) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"escapes", R"({"to":"\"\\\/\b\f\n\r\t\u00e9\u20AC"})", "\"\\/\b\f\n\r\t\u00e9\u20ac"},
      {"surrogate pair", R"({"to":"\ud83d\ude00"})", "\U0001F600"},
      {"lone high surrogate", R"({"to":"\ud800x"})", "\uFFFDx"},
      {"high surrogate then other escape", R"({"to":"\ud800\u0041"})", "\uFFFDA"},
      {"lone low surrogate", R"({"to":"\udc00"})", "\uFFFD"},
      {"NUL escape", R"({"to":"a\u0000b"})", std::string("a\0b", 3)},
      {"bad UTF-8 bytes", "{\"to\":\"a\xFF\xC3\"}", "a\uFFFD\uFFFD"},
      {"raw non-ASCII", "{\"to\":\"\xC3\xA9\"}", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(model::read_column<DraftContent>(c.text).to, c.expected) << c.what;
}

TEST(JsonRead, ArgumentsBuiltInMemory) {
  // A value built by hand rather than parsed: bad bytes are replaced and a
  // signed but non-negative integer counts as an integer.
  nlohmann::json signature = {{"name", std::string("a\xFF")}, {"html", ""}, {"id", std::int64_t{5}}};
  // The int64 5 is accepted as the id, and the FF byte in the name comes out as U+FFFD.
  EXPECT_EQ(model::read_argument<Signature>(signature), (Signature{5, "a\uFFFD", "", "", ""}));
  nlohmann::json server = {{"host", "h"}, {"port", std::int64_t{993}}, {"security", "tls"}, {"username", "u"}};
  // A port stored as a signed int64 still passes the u16 check.
  EXPECT_EQ(model::read_argument<ServerSettings>(server).port, 993);
  server["port"] = 993.0;
  // dump writes the double as 993.0 and parsing keeps it a float, so the refusal matches the one
  // for parsed text.
  EXPECT_EQ(argument<ServerSettings>(server.dump()), "invalid type: floating point `993.0`, expected u16");
}

TEST(JsonRead, WrittenRecordsReadBack) {
  AccountSettings settings{ServerSettings{"imap.example.org", 993, Security::tls, "me"},
                           ServerSettings{"smtp.example.org", 587, Security::starttls, "me"}, false};
  // Settings and unsubscribe round-trip through the column reader, and the remaining records
  // through a parsed argument. The quotes in the signature html must survive escaping.
  EXPECT_EQ(model::read_column<AccountSettings>(model::to_json(settings)), settings);
  Unsubscribe unsubscribe{"https://l.example/u", "mailto:u@l.example", true};
  EXPECT_EQ(model::read_column<Unsubscribe>(model::to_json(unsubscribe)), unsubscribe);
  Signature signature{7, "S", "<p>\"x\"</p>", "above", "data:image/png;base64,AA=="};
  EXPECT_EQ(model::read_argument<Signature>(nlohmann::json::parse(model::to_json(signature))), signature);
  SignatureDefaults defaults{3, std::nullopt, 12};
  // A null middle member is written so that it reads back as nullopt.
  EXPECT_EQ(model::read_argument<SignatureDefaults>(nlohmann::json::parse(model::to_json(defaults))), defaults);
  Rule rule{4, "R", false, "a", "b", "category", "Red"};
  // A false enabled must be written out, since reading fills in true when it is absent.
  EXPECT_EQ(model::read_argument<Rule>(nlohmann::json::parse(model::to_json(rule))), rule);
}

}  // namespace
