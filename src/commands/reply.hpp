#pragma once

#include <functional>
#include <memory>
#include <string>

#include "model/text.hpp"

namespace commands {

// The answer to one invocation, given exactly once: the first resolve or
// reject counts; a Reply dropped unanswered (a body that threw something
// unexpected, a task abandoned at shutdown) rejects, so the page's promise
// always settles. Move-only; any thread.
class Reply {
 public:
  // `ok` with the answer's JSON text, or not `ok` with the rejection's
  // sentence.
  using Sink = std::function<void(bool ok, std::string body)>;

  explicit Reply(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      abandon();
      sink_ = std::move(other.sink_);
    }
    return *this;
  }
  ~Reply() { abandon(); }

  void resolve(std::string json) { finish(true, std::move(json)); }
  // The sentence as valid UTF-8, whatever a file name or a server's text
  // put in it: the page takes only text.
  void reject(const std::string& sentence) { finish(false, model::valid_utf8(sentence)); }
  bool answered() const { return !sink_; }

 private:
  void finish(bool ok, std::string body) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    (*sink)(ok, std::move(body));
  }
  void abandon() { finish(false, "The command ended without an answer."); }

  std::unique_ptr<Sink> sink_;
};

}  // namespace commands
