// A server's words of ten megabytes: looking for every form of the password
// in them, and a sign-in refused with them by a scripted server on this
// computer while another account signs in on the same loop.
//
// Targets:
//   look_10mb_ms        platform::may_repeat_secret over 10 MB of words that
//                       hold no form of the password (every form looked for,
//                       in all of the text): milliseconds, far under the
//                       sign-in's 20-second limit
//   look_linearity      time for 128 MB divided by four times the time for
//                       32 MB (both larger than a server processor's last
//                       cache, so the ratio is the algorithm's: about 1 when
//                       linear, 4 when quadratic)
//   refusal_10mb_ms     imap::connect_with refused with 10 MB that repeat the
//                       password throughout, from the call to the sentence
//   other_signin_ms     a second sign-in on the same one-thread loop, started
//                       as the refusal begins: from its call to its session

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "error/error.hpp"
#include "imap/connect.hpp"
#include "platform/server_words.hpp"
#include "support/fake_imap.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMB = 1u << 20;
const std::string kPassword = "Tr0ub4dor&3xyz";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double best_of(int runs, const std::function<double()>& run) {
  double best = run();
  for (int i = 1; i < runs; ++i) best = std::min(best, run());
  return best;
}

void target(const char* name, double value, double goal, const char* unit) {
  std::printf("target %s: %.2f%s (goal <= %g%s) %s\n", name, value, unit, goal, unit,
              value <= goal ? "PASS" : "MISS");
}

// Words much like a refusal, without the password or half of it: runs of
// its letters just shorter than that, as typed and in every encoding, and
// line prefixes everywhere, so every form is looked for to the end.
std::string words_of(std::size_t size) {
  static const char* const kPieces[] = {"535-5.7.8 Tr0ub4 ",       "r&3x Rejected ",
                                        "%54%72%30 ",              "AHUAVHIwdWI0 ",
                                        "\"pw\\\"of\\\\\" ",       "4dor&amp;3 =?utf-8?Q?b4dor=26?= ",
                                        "Tr0u\\u0062 TR0UB4 ub4dor\r\n"};
  std::string out;
  out.reserve(size + 64);
  for (std::size_t i = 0; out.size() < size; ++i) out += kPieces[i % std::size(kPieces)];
  out.resize(size);
  return out;
}

double look(const std::string& words) {
  const std::string_view lines[] = {words};
  const auto start = Clock::now();
  const bool found = platform::may_repeat_secret(lines, kPassword);
  const double ms = ms_since(start);
  if (found) std::printf("unexpected: the words hold the password\n");
  return ms;
}

imap::ConnectOptions options() { return imap::ConnectOptions{}; }

}  // namespace

int main() {
  const std::string ten = words_of(10 * kMB);
  look(ten);
  const double look10 = best_of(5, [&] { return look(ten); });
  double look32 = 0, look128 = 0;
  {
    const std::string small = words_of(32 * kMB), large = words_of(128 * kMB);
    look(large);
    look32 = best_of(5, [&] { return look(small); });
    look128 = best_of(3, [&] { return look(large); });
  }
  std::printf("looking for the password: 10 MB %.1f ms, 32 MB %.1f ms, 128 MB %.1f ms\n", look10, look32, look128);

  // The refusal repeats the password throughout; the other server signs in.
  std::string echoed;
  while (echoed.size() < 10 * kMB) echoed += "Rejected " + kPassword + " ";
  const std::string login = "C: A1 LOGIN \"me\" \"" + kPassword + "\"";
  std::vector<double> refusals, others;
  for (int run = 0; run < 5; ++run) {
    testing_support::FakeImap refusing({"S: * OK ready", login, "S: A1 NO " + echoed});
    testing_support::FakeImap accepting({"S: * OK ready", login, "S: A1 OK signed in"});
    asio::io_context loop(1);
    std::optional<double> refused_ms, other_ms;
    std::string sentence;
    const auto started = Clock::now();
    auto refused = [&]() -> asio::awaitable<void> {
      const ServerSettings settings{"127.0.0.1", refusing.port(), Security::none, "me"};
      const Secret secret = Secret::password(kPassword);
      try {
        co_await imap::connect_with(settings, secret, options());
      } catch (const Error& e) {
        sentence = e.message();
      }
      refused_ms = ms_since(started);
    };
    auto other = [&]() -> asio::awaitable<void> {
      const ServerSettings settings{"127.0.0.1", accepting.port(), Security::none, "me"};
      const Secret secret = Secret::password(kPassword);
      auto session = co_await imap::connect_with(settings, secret, options());
      other_ms = ms_since(started);
    };
    asio::co_spawn(loop, refused(), asio::detached);
    asio::co_spawn(loop, other(), asio::detached);
    loop.run();
    if (!refused_ms || !other_ms || sentence.size() > 400) {
      std::printf("unexpected: %s\n", sentence.substr(0, 400).c_str());
      return 1;
    }
    refusals.push_back(*refused_ms);
    others.push_back(*other_ms);
  }
  std::sort(refusals.begin(), refusals.end());
  std::sort(others.begin(), others.end());
  std::printf("sign-in refused with 10 MB: median %.1f ms; the other sign-in: median %.1f ms\n", refusals[2],
              others[2]);

  target("look_10mb_ms", look10, 1000, " ms");
  target("look_linearity", look128 / (4 * look32), 1.25, "");
  target("refusal_10mb_ms", refusals[2], 2000, " ms");
  target("other_signin_ms", others[2], 1000, " ms");
  return 0;
}
