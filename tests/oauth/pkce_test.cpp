/*
 * Tests the sign-in helpers in oauth one by one. It checks that the challenge comes from a known
 * verifier, that random verifier tokens are drawn from an injectable source whose failure
 * propagates, and that the authorize URL is built with a fixed parameter order and
 * percent-encoding. It also checks the form bodies of the code-exchange and refresh requests, and
 * that parsing the token answer yields errors that never echo the answer's content. No network is
 * used; each function is called directly with fixed inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "error/error.hpp"
#include "oauth/oauth.hpp"

namespace {

// A fixed verifier with its known S256 challenge: 43 characters, URL-safe, with no padding.
TEST(Pkce, ChallengeMatchesTheRfc7636Example) {
  EXPECT_EQ(oauth::challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Twenty draws. Each must be 64 characters from letters, digits, '-' and '_', and must differ from
// the one before it.
TEST(Pkce, RandomTokensAre64UrlSafeCharactersAndDiffer) {
  std::string previous;
  for (int i = 0; i < 20; ++i) {
    std::string token = oauth::random_token();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    EXPECT_NE(token, previous);
    previous = token;
    // The challenge is 43 characters for any verifier, because its length comes from the digest,
    // not from the input.
    EXPECT_EQ(oauth::challenge_for(token).size(), 43u);
  }
}

// random_token takes a callable that fills a byte span. An Error thrown by that callable must
// reach the caller with its message unchanged, not turn into a weaker token.
TEST(Pkce, AFailingRandomSourceFailsTheToken) {
  auto broken = [](std::span<unsigned char>) -> void { throw Error("No random numbers available: no entropy"); };
  try {
    oauth::random_token(broken);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "No random numbers available: no entropy");
  }
}

// A space in the client id becomes '+'. ':' and '/' are percent-encoded, and in hints and state
// '+', '\'' and '@' become %2B, %27 and %40, while '-', '_' and '.' stay as they are. access_type
// and prompt are always appended last.
TEST(AuthorizeUrl, CarriesTheTenParametersInOrder) {
  oauth::Config config = oauth::Config::google("id 1.apps", "");
  std::string url = oauth::authorize_url(config, oauth::redirect_address(49152), "chal-lenge_", "st+ate",
                                         "ann.o'neil+x@gmail.com");
  EXPECT_EQ(url,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id+1.apps"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152&response_type=code"
            "&scope=https%3A%2F%2Fmail.google.com%2F&code_challenge=chal-lenge_&code_challenge_method=S256"
            "&state=st%2Bate&login_hint=ann.o%27neil%2Bx%40gmail.com&access_type=offline&prompt=consent");
}

TEST(AuthorizeUrl, KeepsAnExistingQueryAndRefusesARelativeAddress) {
  oauth::Endpoints endpoints;
  endpoints.authorize_url = "https://127.0.0.1:1/auth?x=1";
  std::string url = oauth::authorize_url(oauth::Config::google("c", "", endpoints), "r", "h", "s", "l");
  // The existing query is kept, and the new parameters follow it after '&' rather than after a
  // second '?'.
  EXPECT_TRUE(url.starts_with("https://127.0.0.1:1/auth?x=1&client_id=c&redirect_uri=r&")) << url;

  // A relative path, an empty host and a non-HTTP scheme must each throw Error rather than yield a
  // URL.
  for (const char* bad : {"/o/oauth2/v2/auth", "https:///path", "ftp://host/x"}) {
    endpoints.authorize_url = bad;
    EXPECT_THROW(oauth::authorize_url(oauth::Config::google("c", "", endpoints), "r", "h", "s", "l"), Error) << bad;
  }
}

// The names go in a fixed order, and the empty client secret is still sent as "client_secret=". In
// the code, '/' becomes %2F and a space becomes '+'.
TEST(TokenForms, NamesInTheirFixedOrderWithTheEmptySecretSent) {
  oauth::Config config = oauth::Config::google("cid", "");
  EXPECT_EQ(platform::form_body(oauth::exchange_form(config, "4/0A b", "ver", "http://127.0.0.1:5")),
            "client_id=cid&client_secret=&code=4%2F0A+b&code_verifier=ver&grant_type=authorization_code"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5");
  EXPECT_EQ(platform::form_body(oauth::refresh_form(config, "1//rt")),
            "client_id=cid&client_secret=&refresh_token=1%2F%2Frt&grant_type=refresh_token");
}

TEST(ParseTokens, ReadsTheMembersAndNeverQuotesTheAnswer) {
  oauth::Tokens full = oauth::parse_tokens(
      R"({"access_token":"ya29.a","refresh_token":"1//r","expires_in":3599,"scope":"x","token_type":"Bearer"})");
  EXPECT_EQ(full.access_token, "ya29.a");
  EXPECT_EQ(full.refresh_token, "1//r");
  EXPECT_EQ(full.expires_in, 3599);

  // A missing refresh_token reads as nullopt, and a missing expires_in reads as 0.
  oauth::Tokens bare = oauth::parse_tokens(R"({"access_token":"ya29.b"})");
  EXPECT_EQ(bare.refresh_token, std::nullopt);
  EXPECT_EQ(bare.expires_in, 0);

  // These are truncated JSON, a missing access_token, an array, and a string expires_in. Each must
  // fail with the fixed prefix, and none may quote the answer, so token text never reaches a
  // message.
  for (const char* bad : {R"({"access_token":"ya29.SECRETVALUE",)", R"({"refresh_token":"SECRETVALUE"})",
                          R"(["SECRETVALUE"])", R"({"access_token":"a","expires_in":"SECRETVALUE"})"}) {
    try {
      oauth::parse_tokens(bad);
      // ADD_FAILURE, unlike FAIL, lets the loop go on to the next bad input.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().starts_with("Google's sign-in answer could not be read: ")) << e.message();
      EXPECT_EQ(e.message().find("SECRETVALUE"), std::string::npos) << e.message();
    }
  }
}

}  // namespace
