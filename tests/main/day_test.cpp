#include <gtest/gtest.h>

#include <string>

#include "main/day_steps.hpp"
#include "support/day_fixture.hpp"

// A person's day with the whole program in WebKitGTK, under a private X
// server, a private session bus with its keyring, and real servers on
// 127.0.0.1: one scenario, step by step, each step checked in the page and on
// the servers. A step that fails stops the day: the later steps build on it.

namespace {

class ADay : public testing_support::DayFixture {};

TEST_F(ADay, FromTheFirstStartToARestartAfterACrash) {
  Day day{nullptr, servers, home.path(), {"SSL_CERT_FILE=" + servers.ca_bundle()}};
  for (auto step : {first_start, read_and_search, reply_and_draft, act_on_messages, unsubscribe_one_click,
                    change_settings, kill_and_restart}) {
    step(day);
    if (HasFatalFailure()) return;
  }
}

}  // namespace

void start_program(Day& day) {
  day.app.reset();
  day.app = std::make_unique<testing_support::AppDriver>(day.home, day.env);
  day.app->trust(day.servers.web);
}

void end_step(Day& day, int step, const std::string& name) {
  day.app->screenshot((step < 10 ? "0" : "") + std::to_string(step) + "-" + name);
}

std::filesystem::path day_database(const Day& day) {
  return day.home / "data" / "org.quillmere.app" / "quillmere.db";
}
