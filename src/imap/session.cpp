#include "imap/session.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <system_error>

#include "error/error.hpp"
#include "platform/runtime.hpp"
#include "platform/server_words.hpp"
#include "platform/upload.hpp"

namespace imap {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Characters of a response code a description shows: a code is a word and
// a few arguments.
constexpr std::size_t kCodeShown = 100;

// "256 kB": bounds are whole kibibytes.
std::string kilobytes(std::size_t bytes) { return std::to_string(bytes / 1024) + " kB"; }

// The framer's bounds while the opening's bound holds: a literal longer than
// all answers together may take is refused at its announcement, never read.
// (Lines need no other bound: what is kept of them counts as it arrives.)
Limits opening_limits(const ClientOptions& options) {
  Limits limits = options.limits;
  if (options.before_sign_in) limits.literal = std::min(limits.literal, *options.before_sign_in);
  return limits;
}

std::string seconds_text(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

template <class T>
std::optional<T> number_after(std::string_view code, std::string_view name) {
  if (!starts_with_ci(code, name) || code.size() <= name.size() + 1 || code[name.size()] != ' ') return std::nullopt;
  T value{};
  auto start = code.data() + name.size() + 1;
  auto [ptr, ec] = std::from_chars(start, code.data() + code.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

bool is_news(const Response& response) {
  if (std::holds_alternative<Fetch>(response)) return true;
  // Message data that could not be read still tells of a change: only a
  // round finds out which.
  if (auto* skipped = std::get_if<Unreadable>(&response)) return skipped->number.has_value();
  return std::holds_alternative<Counter>(response);
}

}  // namespace

std::string Completion::describe() const {
  if (status == Status::ok && unreadable) return "unreadable answer: " + *unreadable;
  // The server's words, cut short: this text is shown, logged and stored.
  std::string out = status == Status::bad ? "bad response: " : "no response: ";
  const std::string said_code = code ? platform::shown_words(*code, kCodeShown) : "";
  out += "code: ";
  out += said_code.empty() ? "None" : said_code;
  const std::string said = platform::shown_words(text);
  out += ", info: ";
  out += said.empty() ? "None" : said;
  return out;
}

bool Completion::passing() const {
  if (status == Status::ok || !code) return false;
  for (std::string_view word : {"UNAVAILABLE", "LIMIT", "INUSE"}) {
    if (starts_with_ci(*code, word) && (code->size() == word.size() || (*code)[word.size()] == ' ')) return true;
  }
  return false;
}

void expect_ok(const Completion& completion) {
  if (!completion.ok()) throw Error(completion.describe());
}

bool is_refusal(std::string_view client_text) {
  return client_text.starts_with("no response: ") || client_text.starts_with("bad response: ");
}

std::string in_plain_words(std::string_view client_text) {
  if (!client_text.starts_with("no response: code: ") && !client_text.starts_with("bad response: code: "))
    return std::string(client_text);
  const auto info = client_text.find(", info: ");
  if (info == std::string_view::npos) return std::string(client_text);
  // The response code goes with the words, as the server put it: a quota
  // refusal with no words of its own still says [OVERQUOTA].
  std::string_view code = client_text.substr(0, info);
  code.remove_prefix(code.find("code: ") + 6);
  std::string_view said = client_text.substr(info + 8);
  if (code == "None") code = {};
  if (said == "None") said = {};
  if (code.empty() && said.empty()) return "the server refused without saying why";
  std::string words = code.empty() ? "" : "[" + std::string(code) + "]";
  if (!code.empty() && !said.empty()) words += ' ';
  words += said;
  return "the server said \"" + words + "\"";
}

Client::Client(std::unique_ptr<platform::IoStream> stream, ClientOptions options)
    : stream_(std::move(stream)), options_(options), framer_(opening_limits(options)), buffer_(kReadChunk) {}

void Client::lift_opening_bounds() {
  options_.before_sign_in.reset();
  framer_.set_limits(options_.limits);
}

Client::~Client() {
  // A session dropped in the middle of a command (its task cancelled) gives
  // the command up: no byte of it still queued may complete it later.
  if (stream_ && in_flight_) stream_->abort();
}

void Client::make_room() {
  if (buffer_.size() - end_ >= kReadChunk / 4) return;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Grows only while one answer is longer than the buffer; the framer's
  // limits bound it.
  if (buffer_.size() - end_ < kReadChunk / 4) buffer_.resize(buffer_.size() * 2);
}

asio::awaitable<bool> Client::fill() {
  if (!stream_) throw Error("connection lost");
  // Called when the buffer holds no complete answer and the words to drop
  // are gone: what it holds, and the answers taken, is what was accepted.
  if (options_.before_sign_in && accepted_ > *options_.before_sign_in) overrun(opening_overrun());
  make_room();
  std::size_t room = buffer_.size() - end_;
  // One byte past the opening's bound is enough to know it was passed.
  if (const auto& bound = options_.before_sign_in) room = std::min(room, *bound - accepted_ + 1);
  std::size_t n = 0;
  try {
    n = co_await platform::with_timeout(stream_->read(asio::buffer(buffer_.data() + end_, room)),
                                        options_.inactivity);
  } catch (const platform::TimedOut&) {
    // The answer may still come: read later, it would be taken as the
    // answer to whatever command is sent next.
    end_with("io: the server sent nothing for " + seconds_text(options_.inactivity) + " seconds");
  } catch (const std::system_error& e) {
    lost("io: " + e.code().message());
  }
  end_ += n;
  accepted_ += n;
  co_return n > 0;
}

void Client::overrun(std::string sent) {
  close();
  Overrun failure(std::move(sent));
  ended_by_ = failure.message();
  throw failure;
}

std::string Client::opening_overrun() const {
  return "more than " + kilobytes(*options_.before_sign_in) + " before the sign-in";
}

std::optional<Response> Client::take_buffered() {
  std::string_view pending(buffer_.data() + begin_, end_ - begin_);
  std::optional<std::size_t> length;
  std::optional<Response> response;
  try {
    length = framer_.complete(pending);
    // The server's words past what a status answer keeps go as they come.
    while (auto drop = framer_.take_drop()) {
      char* at = buffer_.data() + begin_ + drop->at;
      std::memmove(at, at + drop->length, end_ - begin_ - drop->at - drop->length);
      end_ -= drop->length;
      accepted_ -= drop->length;
      pending = std::string_view(buffer_.data() + begin_, end_ - begin_);
      length = framer_.complete(pending);
    }
    if (!length) return std::nullopt;
    response = parse_response(pending.substr(0, *length));
  } catch (const ParseError& e) {
    if (e.bound == ParseError::Bound::capability)
      overrun("a capability list of more than " + kilobytes(options_.limits.capability));
    if (e.bound == ParseError::Bound::size && options_.before_sign_in) overrun(opening_overrun());
    // An untagged answer that cannot be read is passed over: the framer
    // found where it ends, so the session stays in step. A tagged one
    // cannot be: which command it completes, and how, is unknown.
    std::optional<Unreadable> skipped;
    if (length) skipped = unreadable(pending.substr(0, *length), e.what);
    if (!skipped) out_of_step(e.what);
    response = std::move(*skipped);
  }
  begin_ += *length;
  framer_.reset();
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // A large literal made the buffer grow; idle sessions keep only a chunk.
    if (buffer_.size() > 4 * kReadChunk) std::vector<char>(kReadChunk).swap(buffer_);
  }
  note(*response);
  return response;
}

void Client::out_of_step(const std::string& what) {
  // Where the unread answer ends, or which command the server is answering,
  // is unknown: nothing later on this connection can be read, and a command
  // sent now could be taken as part of an earlier one.
  end_with("parse: " + what);
}

void Client::close() {
  // Every later use of the connection is refused ("connection lost").
  if (stream_) stream_->abort();
  stream_.reset();
  begin_ = end_ = 0;
  framer_.reset();
  in_flight_ = false;
}

void Client::end_with(std::string failure) {
  close();
  ended_by_ = failure;
  throw Error(std::move(failure));
}

void Client::lost(std::string failure) {
  close();
  ended_by_ = last_words_ ? last_words_->describe() : failure;
  throw Error(std::move(failure));
}

std::optional<Completion> Client::goodbye() {
  if (!last_words_ || !last_was_bye_) return std::nullopt;
  Completion said = *last_words_;
  close();
  ended_by_ = said.describe();
  return said;
}

void Client::note(const Response& response) {
  last_words_.reset();
  last_was_bye_ = false;
  if (auto* tagged = std::get_if<Tagged>(&response)) {
    in_flight_ = false;
    if (tagged->info.status != Status::ok) last_words_ = Completion::of(tagged->info);
  }
  if (auto* status = std::get_if<UntaggedStatus>(&response); status && status->info.status == Status::bye) {
    bye_ = status->info.text;
    last_words_ = Completion{Status::no, status->info.code, status->info.text, std::nullopt};
    last_was_bye_ = true;
  }
}

asio::awaitable<std::optional<Response>> Client::read_response() {
  while (true) {
    if (auto response = take_buffered()) co_return response;
    if (!co_await fill()) {
      if (has_buffered()) throw Error("io: bytes remaining in stream");
      // A clean close right after a refusal or a goodbye: they tell why.
      if (last_words_) {
        close();
        ended_by_ = last_words_->describe();
      }
      co_return std::nullopt;
    }
  }
}

asio::awaitable<std::optional<std::string>> Client::try_send(std::string_view line) {
  if (!stream_) throw Error("connection lost");
  in_flight_ = true;
  try {
    // A literal of megabytes may need minutes on a slow uplink: the bound is
    // on each piece leaving, not on the whole.
    co_await platform::write_moving(*stream_, line, options_.inactivity);
  } catch (const platform::TimedOut&) {
    // Part of the line may have gone out: what follows would continue it.
    co_return nothing_sent();
  } catch (const std::system_error& e) {
    co_return "io: " + e.code().message();
  }
  co_return std::nullopt;
}

asio::awaitable<void> Client::send_line(std::string_view line) {
  if (auto failure = co_await try_send(line)) {
    if (*failure == nothing_sent()) end_with(std::move(*failure));
    lost(std::move(*failure));
  }
}

asio::awaitable<std::optional<std::string>> Client::try_wait_sent() {
  if (!stream_) throw Error("connection lost");
  try {
    co_await platform::wait_sent(*stream_, options_.inactivity);
  } catch (const platform::TimedOut&) {
    co_return nothing_sent();
  }
  co_return std::nullopt;
}

asio::awaitable<Completion> Client::refused_instead(const std::string& failure, const std::string& tag,
                                                    const Handler& handler) {
  std::optional<Completion> completion;
  // A server may say goodbye instead, with the same words.
  std::optional<StatusInfo> bye;
  const auto until = std::chrono::steady_clock::now() + platform::kLastWords;
  try {
    while (stream_ && !completion) {
      if (auto response = take_buffered()) {
        if (auto* tagged = std::get_if<Tagged>(&*response)) {
          if (tagged->tag != tag) break;
          completion = Completion::of(std::move(tagged->info));
          continue;
        }
        if (auto* status = std::get_if<UntaggedStatus>(&*response); status && status->info.status == Status::bye)
          bye = status->info;
        if (handler && !std::holds_alternative<Continuation>(*response)) handler(*response);
        continue;
      }
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      make_room();
      const std::size_t n = co_await platform::with_timeout(
          stream_->read(asio::buffer(buffer_.data() + end_, buffer_.size() - end_)), left);
      if (n == 0) break;
      end_ += n;
    }
  } catch (const std::exception&) {
    // Nothing more to read: the connection's own failure stands.
  }
  if (!completion && bye) completion = Completion{Status::no, std::move(bye->code), std::move(bye->text), std::nullopt};
  if (!completion && failure == nothing_sent()) end_with(failure);
  if (!completion) lost(failure);
  close();
  ended_by_ = completion->ok() ? failure : completion->describe();
  co_return std::move(*completion);
}

std::string Client::nothing_sent() const {
  return "io: nothing could be sent to the server for " + seconds_text(options_.inactivity) + " seconds";
}

asio::awaitable<std::string> Client::send_tagged(std::string_view text) {
  std::string tag = "A" + std::to_string(++next_tag_);
  framer_.expect_tag(tag);
  std::string line = tag + " " + std::string(text) + "\r\n";
  co_await send_line(line);
  co_return tag;
}

asio::awaitable<Completion> Client::finish(const std::string& tag, const Handler& handler) {
  while (true) {
    auto response = co_await read_response();
    if (!response) throw Error("connection lost");
    if (auto* tagged = std::get_if<Tagged>(&*response)) {
      if (tagged->tag != tag) out_of_step("completion for another command (" + tagged->tag + ")");
      co_return Completion::of(std::move(tagged->info));
    }
    if (std::holds_alternative<Continuation>(*response)) out_of_step("unexpected continuation request");
    if (handler) handler(*response);
  }
}

asio::awaitable<Completion> Client::run(const Command& command, const Handler& handler) {
  std::vector<Command::Part> parts;
  std::string tag = "A" + std::to_string(++next_tag_);
  framer_.expect_tag(tag);
  try {
    parts = command.parts(tag);
  } catch (const ValidationError& e) {
    throw Error("validate: " + e.what);
  }
  if (parts.size() == 1) co_return co_await exchange(parts, tag, handler);
  std::optional<Completion> done;
  std::exception_ptr failure;
  try {
    done = co_await exchange(parts, tag, handler);
  } catch (const Error&) {
    failure = std::current_exception();
  }
  if (done) co_return std::move(*done);
  // A server that refuses an upload may say goodbye instead of completing
  // it, and close: its words, not the end of the connection, are why the
  // upload failed.
  if (std::optional<Completion> said = goodbye()) co_return std::move(*said);
  std::rethrow_exception(failure);
}

asio::awaitable<Completion> Client::exchange(const std::vector<Command::Part>& parts, const std::string& tag,
                                             const Handler& handler) {
  for (auto& part : parts) {
    if (auto failure = co_await try_send(part.text)) co_return co_await refused_instead(*failure, tag, handler);
    if (!part.literal) continue;
    // RFC 3501 7.5: the literal goes out only after the server's "+".
    while (true) {
      auto response = co_await read_response();
      if (!response) throw Error("connection lost");
      if (std::holds_alternative<Continuation>(*response)) break;
      if (auto* tagged = std::get_if<Tagged>(&*response)) {
        if (tagged->tag != tag) out_of_step("completion for another command (" + tagged->tag + ")");
        co_return Completion::of(std::move(tagged->info));
      }
      if (handler) handler(*response);
    }
    // A server may refuse while the literal is still being sent (a full
    // quota) and close: its answer tells the user more than the broken pipe.
    if (auto failure = co_await try_send(*part.literal)) co_return co_await refused_instead(*failure, tag, handler);
  }
  // The server is silent until it has the whole literal: its silence counts
  // from when the last byte has left, not from when the system took it.
  if (parts.size() > 1) {
    if (auto failure = co_await try_wait_sent()) co_return co_await refused_instead(*failure, tag, handler);
  }
  co_return co_await finish(tag, handler);
}

asio::awaitable<Client::WaitEnd> Client::wait_for_news(platform::WakeSignal* wake,
                                                        std::chrono::steady_clock::duration limit,
                                                        const Handler& handler) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex, limit);
  while (true) {
    while (auto response = take_buffered()) {
      if (std::holds_alternative<Tagged>(*response) || std::holds_alternative<Continuation>(*response)) {
        out_of_step("unexpected answer while idle");
      }
      bool news = is_news(*response);
      if (handler) handler(*response);
      if (news) co_return WaitEnd::news;
    }
    if (!stream_) throw Error("connection lost");
    make_room();
    // The read records what it got before it finishes, so bytes that arrive
    // just as the wait ends are kept even when the other branch won.
    std::size_t got = 0;
    bool read_done = false;
    auto reader = [&]() -> asio::awaitable<void> {
      got = co_await stream_->read(asio::buffer(buffer_.data() + end_, buffer_.size() - end_));
      read_done = true;
    };
    auto waiter = [&]() -> asio::awaitable<int> {
      if (!wake) {
        co_await deadline.async_wait(asio::use_awaitable);
        co_return 2;
      }
      auto [order, e0, e1] =
          co_await asio::experimental::make_parallel_group(
              asio::co_spawn(ex, wake->wait(), asio::experimental::deferred),
              deadline.async_wait(asio::experimental::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      if (!e0) co_return 1;  // a wake taken is reported even if time ran out too
      if (!e1) co_return 2;
      throw std::system_error(asio::error::operation_aborted);
    };
    auto [order, read_error, wait_error, which] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, reader(), asio::experimental::deferred),
                                                         asio::co_spawn(ex, waiter(), asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!wait_error) {
      // Bytes read at the same moment stay in the buffer for what follows.
      end_ += got;
      co_return which == 1 ? WaitEnd::woken : WaitEnd::limit;
    }
    if (read_done) {
      if (got == 0) {
        if (has_buffered()) throw Error("io: bytes remaining in stream");
        throw Error("connection lost");
      }
      end_ += got;
      continue;
    }
    if (order[0] == 0 && read_error) {
      try {
        std::rethrow_exception(read_error);
      } catch (const std::system_error& e) {
        lost("io: " + e.code().message());
      }
    }
    end_with("io: the wait was cancelled");
  }
}

bool CapabilityList::has(std::string_view name) const {
  for (const auto& n : names) {
    if (n.size() == name.size() && starts_with_ci(n, name)) return true;
  }
  return false;
}

UidSet::UidSet(std::string_view set) {
  auto bad = [] { return ValidationError{"the sequence set is malformed"}; };
  auto read = [&](std::string_view s) -> std::uint32_t {
    if (s == "*") return UINT32_MAX;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v == 0) throw bad();
    return v;
  };
  if (set.empty()) throw bad();
  std::size_t start = 0;
  while (start <= set.size()) {
    std::size_t comma = set.find(',', start);
    if (comma == std::string_view::npos) comma = set.size();
    auto item = set.substr(start, comma - start);
    auto colon = item.find(':');
    std::uint32_t a = read(item.substr(0, colon));
    std::uint32_t b = colon == std::string_view::npos ? a : read(item.substr(colon + 1));
    ranges_.emplace_back(std::min(a, b), std::max(a, b));
    start = comma + 1;
  }
}

bool UidSet::contains(std::uint32_t uid) const {
  for (auto [a, b] : ranges_) {
    if (uid >= a && uid <= b) return true;
  }
  return false;
}

Session::Session(std::unique_ptr<Client> client, std::string owner, platform::ServerAddress server)
    : client_(std::move(client)), owner_(std::move(owner)), server_(std::move(server)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

void Session::track(Response& response) {
  if (auto* counter = std::get_if<Counter>(&response)) {
    if (counter->kind == Counter::exists) {
      mailbox_.exists = counter->number;
      mailbox_.exists_known = true;
    } else if (counter->kind == Counter::expunge && mailbox_.exists > 0) {
      --mailbox_.exists;
    }
  } else if (auto* status = std::get_if<UntaggedStatus>(&response); status && status->info.code) {
    const auto& code = *status->info.code;
    if (auto v = number_after<std::uint32_t>(code, "UIDVALIDITY")) mailbox_.uid_validity = v;
    if (auto v = number_after<std::uint32_t>(code, "UIDNEXT")) mailbox_.uid_next = v;
    if (auto v = number_after<std::uint64_t>(code, "HIGHESTMODSEQ")) mailbox_.highest_modseq = v;
  }
}

asio::awaitable<Completion> Session::run(const Command& command, const Client::Handler& handler) {
  co_return co_await client_->run(command, [&](Response& r) {
    track(r);
    if (handler) handler(r);
  });
}

asio::awaitable<Completion> Session::run_whole(const Command& command, std::string_view result,
                                               const Client::Handler& handler) {
  std::optional<std::string> skipped;
  auto completion = co_await run(command, [&](Response& r) {
    auto* unreadable = std::get_if<Unreadable>(&r);
    if (unreadable && !skipped && (unreadable->name == result || unreadable->name.empty())) skipped = unreadable->what;
    if (handler) handler(r);
  });
  completion.unreadable = std::move(skipped);
  co_return completion;
}

asio::awaitable<Completion> Session::required(const Command& command) {
  auto completion = co_await run(command, nullptr);
  expect_ok(completion);
  co_return completion;
}

asio::awaitable<Mailbox> Session::select(std::string_view path) {
  selected_.reset();
  mailbox_ = Mailbox{};
  stored_flags_ = false;
  Command command("SELECT");
  command.string(path, "the folder name");
  auto completion = co_await run(command, nullptr);
  expect_ok(completion);
  if (completion.code && starts_with_ci(*completion.code, "READ-ONLY")) mailbox_.read_only = true;
  selected_ = std::string(path);
  co_return mailbox_;
}

asio::awaitable<Completion> Session::uid_fetch(std::string_view set, std::string_view query,
                                               const std::function<void(Fetch&&)>& each) {
  std::optional<UidSet> asked;
  try {
    asked.emplace(set);
  } catch (const ValidationError& e) {
    throw Error("validate: " + e.what);
  }
  Command command("UID FETCH");
  command.raw(set).raw(query);
  co_return co_await run_whole(command, "FETCH", [&](Response& r) {
    auto* fetch = std::get_if<Fetch>(&r);
    // RFC 3501 7.4.2: FETCH answers may arrive unsolicited, for flag changes
    // made elsewhere; only answers for the asked UIDs belong to this call.
    if (fetch && fetch->uid && asked->contains(*fetch->uid)) each(std::move(*fetch));
  });
}

asio::awaitable<Searched> Session::uid_search(const Command& criteria) {
  Searched out;
  out.completion = co_await run_whole(criteria, "SEARCH", [&](Response& r) {
    if (auto* found = std::get_if<SearchResult>(&r)) {
      out.uids.insert(out.uids.end(), found->numbers.begin(), found->numbers.end());
    }
  });
  co_return out;
}

asio::awaitable<Completion> Session::uid_store(std::string_view set, bool add, std::string_view flags) {
  Command command("UID STORE");
  command.raw(set).raw(add ? "+FLAGS.SILENT" : "-FLAGS.SILENT").raw("(" + std::string(flags) + ")");
  stored_flags_ = true;
  co_return co_await run(command, nullptr);
}

asio::awaitable<void> Session::leave() {
  if (!selected_) co_return;
  if (co_await supports("UNSELECT")) {
    const Command unselect("UNSELECT");
    co_await required(unselect);
  } else {
    // EXAMINE of the selected folder ends its selection as CLOSE would,
    // without expunging (RFC 3501 6.3.2), and leaves it read-only.
    Command examine("EXAMINE");
    examine.string(*selected_, "the folder name");
    co_await required(examine);
  }
  selected_.reset();
  mailbox_ = Mailbox{};
  stored_flags_ = false;
}

asio::awaitable<Completion> Session::uid_move(std::string_view set, std::string_view mailbox) {
  Command command("UID MOVE");
  command.raw(set).string(mailbox, "the folder name");
  // RFC 6851 4.3: MOVE sends its COPYUID in an untagged OK before the
  // completion; it is handed back as the completion's code.
  std::optional<std::string> copy_uid;
  auto completion = co_await run(command, [&](Response& r) {
    auto* status = std::get_if<UntaggedStatus>(&r);
    if (status && status->info.code && starts_with_ci(*status->info.code, "COPYUID ")) copy_uid = status->info.code;
  });
  expect_ok(completion);
  if (!completion.code && copy_uid) completion.code = std::move(copy_uid);
  co_return completion;
}

asio::awaitable<Completion> Session::uid_copy(std::string_view set, std::string_view mailbox) {
  Command command("UID COPY");
  command.raw(set).string(mailbox, "the folder name");
  co_return co_await required(command);
}

asio::awaitable<Completion> Session::uid_expunge(std::string_view set) {
  Command command("UID EXPUNGE");
  command.raw(set);
  co_return co_await required(command);
}

asio::awaitable<Completion> Session::expunge() {
  const Command command("EXPUNGE");
  co_return co_await run(command, nullptr);
}

asio::awaitable<Completion> Session::append(std::string_view mailbox, std::string_view flags,
                                            std::string_view message) {
  Command command("APPEND");
  command.string(mailbox, "the folder name").raw("(" + std::string(flags) + ")").literal(message);
  co_return co_await required(command);
}

asio::awaitable<Listed> Session::list() {
  Listed out;
  Command command("LIST");
  command.raw("\"\" *");
  out.completion = co_await run_whole(command, "LIST", [&](Response& r) {
    if (auto* entry = std::get_if<ListEntry>(&r)) out.folders.push_back(std::move(*entry));
    // Only an entry is a folder; any other line that cannot be read (a
    // status line sent unasked) is passed over.
    auto* unreadable = std::get_if<Unreadable>(&r);
    if (unreadable && unreadable->name == "LIST") out.unreadable.push_back(unreadable->line);
  });
  co_return out;
}

asio::awaitable<StatusResult> Session::status(std::string_view path, std::string_view items) {
  StatusResult out;
  Command command("STATUS");
  command.string(path, "the folder name").raw("(" + std::string(items) + ")");
  out.completion = co_await run(command, [&](Response& r) {
    // INBOX is case-insensitive (RFC 3501 5.1); any other name as sent.
    auto* status = std::get_if<MailboxStatus>(&r);
    bool inbox = starts_with_ci(path, "INBOX") && path.size() == 5;
    if (status && (status->name == path || (inbox && starts_with_ci(status->name, "INBOX") &&
                                           status->name.size() == 5))) {
      out.status = std::move(*status);
    }
  });
  co_return out;
}

asio::awaitable<CapabilityList> Session::capability() {
  CapabilityList out;
  const Command command("CAPABILITY");
  out.completion = co_await run(command, [&](Response& r) {
    if (auto* caps = std::get_if<Capabilities>(&r)) out.names = std::move(caps->names);
  });
  co_return out;
}

asio::awaitable<bool> Session::supports(std::string_view name) {
  if (!capabilities_) {
    auto listed = co_await capability();
    expect_ok(listed.completion);
    capabilities_ = std::move(listed);
  }
  co_return capabilities_->has(name);
}

asio::awaitable<Client::WaitEnd> Session::idle(platform::WakeSignal* wake, std::chrono::steady_clock::duration limit) {
  auto tracker = [&](Response& r) { track(r); };
  auto tag = co_await client_->send_tagged("IDLE");
  while (true) {
    auto response = co_await client_->read_response();
    if (!response) throw Error("connection lost");
    if (std::holds_alternative<Continuation>(*response)) break;
    if (auto* tagged = std::get_if<Tagged>(&*response)) {
      if (tagged->tag != tag) client_->out_of_step("completion for another command (" + tagged->tag + ")");
      expect_ok(Completion::of(tagged->info));
      throw Error("parse: IDLE ended before it began");
    }
    track(*response);
  }
  auto end = co_await client_->wait_for_news(wake, limit, tracker);
  co_await client_->send_line("DONE\r\n");
  expect_ok(co_await client_->finish(tag, tracker));
  co_return end;
}

}  // namespace imap
