#pragma once

// A person's day with the whole program: the steps of the scenario in
// day_test.cpp, in the order they run. Each step acts through the window as
// a person does, checks what the page shows and what the servers hold, and
// ends with a screenshot in the build's artefacts folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/app_driver.hpp"
#include "support/day_servers.hpp"

struct Day {
  // The running program; replaced when a step starts it again.
  std::unique_ptr<testing_support::AppDriver> app;
  testing_support::DayServers& servers;
  std::filesystem::path home;
  // The program's extra environment at every start.
  std::vector<std::string> env;
  // What the steps learn and share.
  std::int64_t account_id = 0;
};

// Starts the program (again) in the day's home, trusting the day's web server.
void start_program(Day& day);
// The screenshot that ends (part of) step `step`: artefacts/day/NN-<name>.png.
void end_step(Day& day, int step, const std::string& name);
// The database the program keeps in the day's home, opened with its key
// from the test keyring: only while the program is not running.
std::filesystem::path day_database(const Day& day);

void first_start(Day&);            // 1
void read_and_search(Day&);        // 2
void reply_and_draft(Day&);        // 3
void act_on_messages(Day&);        // 4
void unsubscribe_one_click(Day&);  // 5
void change_settings(Day&);        // 6
void kill_and_restart(Day&);       // 7
