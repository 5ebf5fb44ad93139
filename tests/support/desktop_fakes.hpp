/*
 * Test doubles for the desktop interfaces: each records what the program under test asks of it in
 * public fields that the test reads afterwards, and the opener and the dialogs answer with values
 * the test set beforehand. None of them takes a lock.
 */
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.hpp"
#include "error/error.hpp"

namespace testing_support {

// Records what it was asked to open; fails with `failure` when set.
class RecordingOpener : public desktop::Opener {
 public:
  std::vector<std::string> uris;
  std::vector<std::string> files;
  std::optional<std::string> failure;

  void open_uri(const std::string& uri) override {
    // The throw comes before the record, so a failed open leaves `uris` (or `files` below)
    // unchanged.
    if (failure) throw Error::opener_error(*failure);
    uris.push_back(uri);
  }
  void open_file(const std::string& path) override {
    if (failure) throw Error::opener_error(*failure);
    files.push_back(path);
  }
};

// Answers each dialog with what the test put in; records the suggestions.
class ScriptedDialogs : public desktop::FileDialogs {
 public:
  std::optional<std::string> save_answer;
  std::vector<std::string> pick_answer;
  std::vector<std::string> suggestions;
  int picks = 0;

  asio::awaitable<std::optional<std::string>> ask_save_path(std::string suggested) override {
    // The suggestion is recorded even when `save_answer` is empty.
    suggestions.push_back(std::move(suggested));
    co_return save_answer;
  }
  asio::awaitable<std::vector<std::string>> pick_files() override {
    ++picks;
    co_return pick_answer;
  }
};

class RecordingEvents : public desktop::Events {
 public:
  std::vector<std::pair<std::string, nlohmann::json>> events;
  void emit(std::string_view name, std::string payload) noexcept override {
    events.emplace_back(std::string(name), nlohmann::json::parse(payload));
  }
  // The payloads of every "mail-changed", in order.
  std::vector<std::int64_t> mail_changed() const {
    // Each payload of a "mail-changed" must be a JSON integer; get throws otherwise.
    std::vector<std::int64_t> out;
    for (const auto& [name, payload] : events)
      if (name == "mail-changed") out.push_back(payload.get<std::int64_t>());
    return out;
  }
};

class RecordingWaker : public desktop::Waker {
 public:
  std::vector<std::int64_t> now;
  std::vector<std::pair<std::vector<std::int64_t>, std::int64_t>> later;
  int outbox = 0;
  // `now` gets each immediate wake, `later` each delayed one with its accounts and seconds, and
  // `outbox` counts wake_outbox calls.
  void wake_account(std::int64_t account_id) override { now.push_back(account_id); }
  void wake_later(std::vector<std::int64_t> account_ids, std::int64_t seconds) override {
    later.emplace_back(std::move(account_ids), seconds);
  }
  void wake_outbox() override { ++outbox; }
};

}  // namespace testing_support
