// Building and sending outgoing mail.
//
// Targets:
//   build_10mb_vs_gmime   smtp::build of a message with a 10 MB attachment, as
//                         a multiple of GMime writing the same message
//   build_linearity       time for 2n MB divided by twice the time for n MB
//                         (n = 5 and 10), the larger of the two
//   build_encoded_vs_plain smtp::build of a message with a 1,000-character
//                         non-ASCII subject and 200 recipients with non-ASCII
//                         names, as a multiple of the same message in ASCII
//   send_100_vs_bare      the outbox worker sending 100 due messages over TLS
//                         to the local capturing server, as a multiple of 100
//                         bare SMTP sessions (blocking OpenSSL) doing the same
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "db/accounts_folders.hpp"
#include "db/outbox_drafts.hpp"
#include "sync/session_pool.hpp"
#include "platform/encoding.hpp"
#include "smtp/message.hpp"
#include "smtp/outbox.hpp"
#include "store/store.hpp"
#include "support/fake_smtp.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMB = 1'000'000;
constexpr int kMessages = 100;
const std::string kKey = "2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99";

std::string attachment(std::size_t bytes) {
  std::string data(bytes, '\0');
  std::uint32_t x = 12345;
  for (auto& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

smtp::Outgoing message_with(const std::string& data) {
  smtp::Outgoing m;
  m.from_name = "Ann Example";
  m.from_address = "ann@example.com";
  m.to = "bob@example.org";
  m.subject = "Quarterly report";
  m.html = "<p>Here is the report.</p>";
  m.attachments = {smtp::FilePart{"report.pdf", "application/pdf", data}};
  return m;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double time_build(const std::string& data) {
  auto m = message_with(data);
  auto start = Clock::now();
  auto built = smtp::build(m);
  benchmark::DoNotOptimize(built.raw.data());
  return seconds_since(start);
}

// GMime building and writing the same tree: alternative (plain, HTML) and
// the attachment in base64, in mixed.
double time_gmime(const std::string& data) {
  auto start = Clock::now();
  GMimeMessage* message = g_mime_message_new(TRUE);
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, "Ann Example", "ann@example.com");
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, nullptr, "bob@example.org");
  g_mime_message_set_subject(message, "Quarterly report", "utf-8");
  GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
  GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
  for (auto [subtype, text] : {std::pair<const char*, const char*>{"plain", "Here is the report."},
                               {"html", "<p>Here is the report.</p>"}}) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text);
    g_mime_multipart_add(alternative, GMIME_OBJECT(part));
    g_object_unref(part);
  }
  g_mime_multipart_add(mixed, GMIME_OBJECT(alternative));
  g_object_unref(alternative);
  GMimePart* file = g_mime_part_new_with_type("application", "pdf");
  g_mime_part_set_filename(file, "report.pdf");
  GMimeStream* source = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
  GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(source, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(file, wrapper);
  g_mime_part_set_content_encoding(file, GMIME_CONTENT_ENCODING_BASE64);
  g_object_unref(wrapper);
  g_object_unref(source);
  g_mime_multipart_add(mixed, GMIME_OBJECT(file));
  g_object_unref(file);
  g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
  g_object_unref(mixed);
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out);
  benchmark::DoNotOptimize(g_mime_stream_length(out));
  g_object_unref(out);
  g_object_unref(message);
  return seconds_since(start);
}

std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A message with a subject of 1,000 characters and 200 named recipients,
// repeated from `subject_word` and `name`.
smtp::Outgoing addressed(const std::string& subject_word, const std::string& name) {
  smtp::Outgoing m;
  m.from_name = name;
  m.from_address = "ann@example.com";
  std::string subject;
  while (characters(subject) + characters(subject_word) + 1 <= 1000) subject += subject_word + " ";
  while (characters(subject) < 1000) subject += "x";
  m.subject = subject;
  for (int i = 0; i < 200; ++i) {
    (i % 2 ? m.cc : m.to) += (i > 1 ? ", " : "") + name + " " + std::to_string(i) + " <person" + std::to_string(i) +
                             "@example.org>";
  }
  m.html = "<p>Hello all</p>";
  return m;
}

double time_builds(const smtp::Outgoing& m) {
  auto start = Clock::now();
  for (int i = 0; i < 50; ++i) {
    auto built = smtp::build(m);
    benchmark::DoNotOptimize(built.raw.data());
  }
  return seconds_since(start);
}

double best_of(int runs, const std::function<double()>& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

// One message through a bare blocking TLS session: connect, EHLO, AUTH PLAIN,
// MAIL, RCPT, DATA, QUIT, each reply read before the next command.
void bare_session(std::uint16_t port, SSL_CTX* context, const std::string& raw) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  if (SSL_connect(ssl) != 1) throw std::runtime_error("handshake");
  std::string pending;
  auto reply = [&] {
    while (true) {
      auto end = pending.find("\r\n");
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        if (line.size() < 4 || line[3] == ' ') return line;
        continue;
      }
      char chunk[4096];
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("read");
      pending.append(chunk, static_cast<std::size_t>(n));
    }
  };
  auto send = [&](const std::string& bytes) { SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())); };
  reply();
  std::string credentials = std::string(1, '\0') + testing_support::FakeSmtp::user + std::string(1, '\0') +
                            testing_support::FakeSmtp::password;
  for (const std::string& line :
       {std::string("EHLO [127.0.0.1]"), "AUTH PLAIN " + platform::base64(credentials),
        std::string("MAIL FROM:<ann@example.com>"), std::string("RCPT TO:<bob@example.org>"), std::string("DATA")}) {
    send(line + "\r\n");
    reply();
  }
  send(raw + ".\r\n");
  reply();
  send("QUIT\r\n");
  reply();
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  g_mime_init();
  benchmark::Initialize(&argc, argv);
  // Large blocks from the kept heap instead of fresh mappings, for both
  // writers: otherwise first-touch page faults, not the writers, decide.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);

  // One build of the largest size first: the allocator then keeps memory of
  // that size instead of mapping fresh pages on every run, for both writers.
  const std::string twenty = attachment(20 * kMB), ten = attachment(10 * kMB), five = attachment(5 * kMB);
  time_build(twenty);
  time_gmime(twenty);
  double ours5 = best_of(5, [&] { return time_build(five); });
  double ours10 = best_of(5, [&] { return time_build(ten); });
  double ours20 = best_of(5, [&] { return time_build(twenty); });
  double gmime10 = best_of(5, [&] { return time_gmime(ten); });
  std::printf("smtp::build 5 MB: %.1f ms, 10 MB: %.1f ms, 20 MB: %.1f ms; GMime 10 MB: %.1f ms\n", ours5 * 1e3,
              ours10 * 1e3, ours20 * 1e3, gmime10 * 1e3);

  // Encoded words and folding: non-ASCII against ASCII of the same shape.
  const smtp::Outgoing encoded = addressed("Отчёт", "Анна Петрова"), plain = addressed("Reprt", "Anna Petrova");
  time_builds(encoded);
  time_builds(plain);
  double encoded_time = best_of(7, [&] { return time_builds(encoded); });
  double plain_time = best_of(7, [&] { return time_builds(plain); });
  std::printf("smtp::build, 1,000-character subject and 200 named recipients: non-ASCII %.3f ms, ASCII %.3f ms\n",
              encoded_time / 50 * 1e3, plain_time / 50 * 1e3);

  // Sending: the worker against bare sessions, to the same capturing server.
  testing_support::FakeSmtpOptions options;
  options.implicit_tls = true;
  testing_support::FakeSmtp server(options);
  const std::string raw = smtp::build(message_with(attachment(20'000))).raw;

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context, server.ca_file().c_str(), nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) bare_session(server.port(), context, raw);
  double bare = seconds_since(start);
  SSL_CTX_free(context);

  testing_support::TempDir dir;
  AppState state;
  state.db = std::make_shared<db::Shared>(store::open(dir.file("bench.db"), kKey));
  state.sessions = std::make_shared<sync::SessionPool>();
  std::int64_t account;
  {
    auto guard = db::lock(*state.db);
    account = db::insert_account(*guard, "ann@example.com", "Ann", "imap", AccountSettings{});
    for (int i = 0; i < kMessages; ++i) {
      db::NewOutgoing m;
      m.account_id = account;
      m.raw.assign(raw.begin(), raw.end());
      m.mail_from = "ann@example.com";
      m.recipients = {"bob@example.org"};
      m.subject = "Quarterly report";
      db::queue_outgoing(*guard, m);
    }
  }
  AccountSettings settings;
  settings.smtp = ServerSettings{"localhost", server.port(), Security::tls, testing_support::FakeSmtp::user};
  platform::WakeSignal waker;
  smtp::OutboxContext outbox_context;
  outbox_context.state = &state;
  outbox_context.waker = &waker;
  outbox_context.smtp.tls.ca_file = server.ca_file();
  outbox_context.secret = [settings](std::int64_t) -> asio::awaitable<AccountSecret> {
    co_return AccountSecret{"ann@example.com", settings, Secret::password(testing_support::FakeSmtp::password)};
  };
  smtp::Outbox outbox(std::move(outbox_context));
  platform::Runtime rt(2);
  start = Clock::now();
  rt.block_on(outbox.tick());
  double worker = seconds_since(start);
  std::size_t delivered = server.messages().size();
  std::printf("%d bare sessions: %.0f ms; outbox worker: %.0f ms (%zu captured)\n", kMessages, bare * 1e3,
              worker * 1e3, delivered);
  benchmark::Shutdown();

  double build_ratio = ours10 / gmime10;
  double linearity = std::max(ours10 / (2 * ours5), ours20 / (2 * ours10));
  double send_ratio = delivered == 2u * kMessages ? worker / bare : 1e9;
  std::printf("target build_10mb_vs_gmime: %.2f (goal <= 2.00) %s\n", build_ratio, build_ratio <= 2.0 ? "PASS" : "MISS");
  std::printf("target build_linearity: %.2f (goal <= 1.25) %s\n", linearity, linearity <= 1.25 ? "PASS" : "MISS");
  double encoded_ratio = encoded_time / plain_time;
  std::printf("target build_encoded_vs_plain: %.2f (goal <= 2.00) %s\n", encoded_ratio,
              encoded_ratio <= 2.0 ? "PASS" : "MISS");
  std::printf("target send_100_vs_bare: %.2f (goal <= 2.00) %s\n", send_ratio, send_ratio <= 2.0 ? "PASS" : "MISS");
  return 0;
}
