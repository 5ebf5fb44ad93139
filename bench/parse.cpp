// Throughput and linearity of the message parsers.
//
// Targets:
//   body_vs_gmime      parse_body over a mixed corpus, as a multiple of GMime
//                      parsing the same bytes and decoding every part
//   hostile_<family>   time per byte of a 1 MB hostile HTML message, as a
//                      multiple of a 1 MB ordinary newsletter
//   memory_<family>    peak memory of that parse, as a multiple of its input
//   header_linear      parse_header of a To: list as long as the header bound,
//                      per byte, as a multiple of one a quarter as long
//   header_10mb_to     seconds of parse_header over a To: list of 10 MB
//   header_10mb_subject  the same for a Subject of 10 MB
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "parse/body.hpp"
#include "parse/header.hpp"
#include "parse/mime.hpp"
#include "parse/sanitize.hpp"

namespace {

// Benchmarks the project's header, body and HTML parsers under Google Benchmark, then in main
// measures each named target and prints PASS or MISS against its goal. Test messages are built
// from one shared header block, a table-row newsletter generator and repeatable base64 filler,
// plus seven hostile HTML families of about 1 MB each. paired_seconds interleaves rounds of two
// workloads and keeps each one's best per-call time, so every ratio compares timings taken under
// the same machine load. peak_bytes reads the kernel's resident high-water mark around a single
// call. GMime must be initialised before gmime_parse runs, which main does first.
constexpr std::size_t kMB = 1'000'000;

// Returns `bytes` alphabet characters plus a newline after every 76th, so the length is bytes +
// bytes / 76; the reserve covers that plus one. The index (i * 7 + i / 64) % 64 varies the
// characters, e.g. i = 0 gives 'A' and i = 1 gives 'H'.
std::string base64_filler(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + bytes / 76 + 1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < bytes; ++i) {
    out += alphabet[(i * 7 + i / 64) % 64];
    if (i % 76 == 75) out += '\n';
  }
  return out;
}

// `type` goes into Content-Type verbatim, and the trailing blank line ends the header, so callers
// append the body directly. The block includes a quoted display name containing a comma, an
// encoded-word subject, a References list and Authentication-Results.
std::string header_block(const std::string& type) {
  return "From: \"News, Letter\" <news@shop.example>\nTo: Ann <ann@x.example>, bob@y.example\n"
         "Subject: =?utf-8?q?Caf=C3=A9_deals?=\nDate: Tue, 01 Dec 2026 10:00:00 +0200\n"
         "Message-ID: <m1@shop.example>\nReferences: <a@x> <b@y>\nList-Unsubscribe: <https://shop.example/u>\n"
         "Authentication-Results: mx.example.com; spf=pass; dkim=pass header.d=shop.example; dmarc=pass\n"
         "MIME-Version: 1.0\nContent-Type: " + type + "\n\n";
}

// Rows are appended until the size reaches `bytes`, so the result overshoots by up to one row plus
// the closing tags. Each row mixes inline styles, an escaped query string, a cid: image and named
// entities; row % 90 + 10 keeps prices between 10 and 99.
std::string newsletter_html(std::size_t bytes) {
  std::string html = "<html><head><style>td{font-family:Arial}</style></head><body>"
                     "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" bgcolor=\"#ffffff\">";
  int row = 0;
  while (html.size() < bytes) {
    html += "<tr><td style=\"padding:8px 16px;font-size:14px;color:#333\" class=\"row\" align=\"left\">"
            "<a href=\"https://shop.example/item/" + std::to_string(row) + "?utm=mail&amp;id=7\" target=\"_blank\">"
            "<img src=\"cid:logo@shop\" width=\"40\" height=\"40\" alt=\"item\"></a> "
            "<b>Item " + std::to_string(row) + "</b> &ndash; a fine thing for the caf&eacute; at a price of "
            "<span style=\"color:#c00\">&euro;" + std::to_string(row % 90 + 10) + "</span>.<br>"
            "Order today and it ships tomorrow.</td></tr>\n";
    ++row;
  }
  return html + "</table></body></html>";
}

std::string html_message(const std::string& html) { return header_block("text/html; charset=utf-8") + html + "\n"; }

// Builds multipart/related with the HTML first and one base64 image part per (Content-ID, size)
// pair. size * 4 / 3 turns a decoded size into a base64 length, e.g. 30,000 gives 40,000
// characters plus 526 newlines.
std::string related_message(const std::string& html, const std::vector<std::pair<std::string, std::size_t>>& pictures) {
  std::string raw = header_block("multipart/related; boundary=\"rel\"") +
                    "--rel\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n";
  for (const auto& [id, size] : pictures)
    raw += "--rel\nContent-Type: image/png\nContent-ID: <" + id + ">\nContent-Transfer-Encoding: base64\n\n" +
           base64_filler(size * 4 / 3) + "\n";
  return raw + "--rel--\n";
}

// Returns four messages in the order main's class names assume: plain, alternative, newsletter and
// attachments. Lines of 52 bytes are added until the text passes 5,000, which gives 97 lines
// (5,044 bytes).
std::vector<std::string> corpus() {
  std::string text;
  while (text.size() < 5000) text += "Hello, this is an ordinary line of a plain message.\n";
  std::vector<std::string> out;
  out.push_back(header_block("text/plain; charset=utf-8") + text);
  out.push_back(header_block("multipart/alternative; boundary=\"alt\"") + "--alt\nContent-Type: text/plain\n\n" + text +
                "\n--alt\nContent-Type: text/html\n\n" + newsletter_html(20'000) + "\n--alt--\n");
  out.push_back(related_message(newsletter_html(200'000), {{"logo@shop", 20'000}, {"hero@shop", 30'000}}));
  // The PDF and JPEG parts carry 2,000,000 and 500,000 base64 characters, so this message
  // dominates the corpus bytes.
  out.push_back(header_block("multipart/mixed; boundary=\"mix\"") + "--mix\nContent-Type: text/plain\n\n" + text +
                "\n--mix\nContent-Type: application/pdf; name=\"report.pdf\"\nContent-Disposition: attachment; "
                "filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n" + base64_filler(2'000'000) +
                "\n--mix\nContent-Type: image/jpeg; name=\"photo.jpg\"\nContent-Transfer-Encoding: base64\n\n" +
                base64_filler(500'000) + "\n--mix--\n");
  return out;
}

// GMime's own work on the same bytes: the parse, and every part decoded.
void gmime_parse(const std::string& raw) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  // If construction fails, nothing is decoded, but the parser and stream are still released below.
  if (message) {
    GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
    // A do-while is used because the new iterator already points at the first part. Only leaf
    // parts are decoded, each into a scratch stream that is dropped at once; multipart containers
    // are skipped.
    do {
      GMimeObject* part = g_mime_part_iter_get_current(iter);
      if (part && GMIME_IS_PART(part)) {
        GMimeStream* sink = g_mime_stream_mem_new();
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
          g_mime_data_wrapper_write_to_stream(content, sink);
        g_object_unref(sink);
      }
    } while (g_mime_part_iter_next(iter));
    g_mime_part_iter_free(iter);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
}

// Seconds per call of each of two kinds of work, each the best of several
// rounds, the rounds of the two interleaved so that a change in machine load
// touches both alike.
std::pair<double, double> paired_seconds(const std::function<void()>& a, const std::function<void()>& b) {
  // Repeats the work until at least 50 ms have passed and returns the mean per call. The work
  // always runs at least once, so a 200 ms workload is a single call.
  auto round = [](const std::function<void()>& work) {
    int calls = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
      work();
      ++calls;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.05);
    return elapsed / calls;
  };
  double best_a = 1e9, best_b = 1e9;
  // Seven rounds, alternating a then b, keeping the minimum of each; the 1e9 start is replaced by
  // the first round.
  for (int i = 0; i < 7; ++i) {
    best_a = std::min(best_a, round(a));
    best_b = std::min(best_b, round(b));
  }
  return {best_a, best_b};
}

// rfind(field, 0) == 0 is a prefix test. stol skips the spaces after the field name and stops at "
// kB". The result is 0 when no line matches.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// Peak resident memory that one call adds, in bytes (the kernel's high-water
// mark, reset before the call).
double peak_bytes(const std::function<void()>& work) {
  // Trimming first lowers the resident baseline. Writing "5" to clear_refs resets VmHWM to the
  // current resident size, so the peak read afterwards belongs to this call alone.
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  long before = status_kb("VmRSS:");
  work();
  long peak = status_kb("VmHWM:");
  // The difference is clamped at zero and converted from kB to bytes.
  return std::max(0L, peak - before) * 1024.0;
}

// Lower is better: PASS means the value is at or below the goal.
void target(const std::string& name, double value, double goal) {
  std::printf("target %s: %.2f (goal %.2f) %s\n", name.c_str(), value, goal, value <= goal ? "PASS" : "MISS");
}

struct Family {
  std::string name;
  std::string raw;
};

std::vector<Family> hostile() {
  std::vector<Family> out;
  std::string s;
  while (s.size() < kMB) s += "<div>";
  // About 200,000 unclosed 5-byte <div> tags, then one text character.
  out.push_back({"deep_nesting", html_message(s + "x")});
  s = "<p";
  // A single <p> tag whose attributes a0="1", a1="1", … continue until it reaches 1 MB.
  for (int i = 0; s.size() < kMB; ++i) s += " a" + std::to_string(i) + "=\"1\"";
  out.push_back({"many_attributes", html_message(s + ">x")});
  // Just inside the pre-scan's bounds, so gumbo does all the work.
  s.clear();
  while (s.size() < kMB) {
    // Each block is 590 styled opening tags (23 bytes each), one character and 590 closings,
    // 17,111 bytes in all; 59 blocks pass 1 MB.
    for (int i = 0; i < 590; ++i) s += "<div style=\"color:red\">";
    s += "x";
    for (int i = 0; i < 590; ++i) s += "</div>";
  }
  out.push_back({"nesting_at_bound", html_message(s)});
  s.clear();
  while (s.size() < kMB) {
    s += "<p";
    // Each <p> tag has 60 attributes with 12-digit values.
    for (int i = 0; i < 60; ++i) s += " a" + std::to_string(i) + "=\"123456789012\"";
    s += ">x</p>";
  }
  out.push_back({"attributes_at_bound", html_message(s)});
  s.clear();
  while (s.size() < kMB) s += "<table><tr><td>";
  out.push_back({"unclosed_tables", html_message(s + "x")});
  // One 1 MB title attribute and a 100,000-byte style value in the same tag.
  out.push_back({"huge_attribute", html_message("<p title=\"" + std::string(kMB, 'x') + "\" style=\"color:" +
                                                std::string(kMB / 10, 'r') + "\">x</p>")});
  s.clear();
  std::vector<std::pair<std::string, std::size_t>> pictures;
  // 200 pictures of 1,000 decoded bytes each, about 1,333 base64 characters apiece. The HTML stops
  // at 700,000 bytes so the whole message stays near 1 MB.
  for (int i = 0; i < 200; ++i) pictures.push_back({std::string("p").append(std::to_string(i)).append("@x"), 1000});
  for (int i = 0; s.size() < kMB - 300'000; ++i) s += "<img src=\"cid:p" + std::to_string(i % 200) + "@x\" alt=\"a picture of the product\" width=\"40\">";
  out.push_back({"inline_pictures", related_message(s, pictures)});
  return out;
}

// A header block whose To: list, folded after every address, is about
// `bytes` long.
std::string to_list_header(std::size_t bytes) {
  std::string out = "From: a@x.example\r\nSubject: Many\r\nTo: ";
  // Each address ends in ",\r\n " (a fold), and the loop stops within 40 bytes of the target
  // before the last address. The CRLF endings differ from header_block's bare LF.
  for (int i = 0; out.size() + 40 < bytes; ++i) out += "Person " + std::to_string(i) + " <p" + std::to_string(i) + "@x.example>,\r\n ";
  return out + "last@x.example\r\n\r\n";
}

void BM_ParseHeader(benchmark::State& state) {
  const std::string raw = header_block("text/plain");
  for (auto _ : state) benchmark::DoNotOptimize(parse::parse_header(raw));
}
BENCHMARK(BM_ParseHeader);

void BM_ParseBodyCorpus(benchmark::State& state) {
  const auto messages = corpus();
  std::size_t bytes = 0;
  // Bytes accumulate across every iteration and message, so the reported throughput covers the
  // whole corpus.
  for (auto _ : state)
    for (const auto& raw : messages) {
      benchmark::DoNotOptimize(parse::parse_body(raw));
      bytes += raw.size();
    }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseBodyCorpus)->Unit(benchmark::kMillisecond);

void BM_SanitizeNewsletter(benchmark::State& state) {
  const std::string html = newsletter_html(kMB);
  for (auto _ : state) benchmark::DoNotOptimize(parse::sanitize_html(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeNewsletter)->Unit(benchmark::kMillisecond);

void BM_Preview50MB(benchmark::State& state) {
  // The 50 MB text is built once outside the timed loop; only preview_of is timed.
  std::string text;
  while (text.size() < 50 * kMB) text += "word and another word in a very long text\n";
  for (auto _ : state) benchmark::DoNotOptimize(parse::preview_of(text));
}
BENCHMARK(BM_Preview50MB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // GMime is initialised before anything calls it. The registered benchmarks run first, and the
  // target measurements follow.
  g_mime_init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto messages = corpus();
  // The whole corpus is timed as one unit on each side; that ratio is what body_vs_gmime checks
  // against 3.0.
  auto [ours, theirs] = paired_seconds(
      [&] {
        for (const auto& raw : messages) benchmark::DoNotOptimize(parse::parse_body(raw));
      },
      [&] {
        for (const auto& raw : messages) gmime_parse(raw);
      });
  const char* classes[] = {"plain", "alternative", "newsletter", "attachments"};
  // The per-class lines are only informational and rely on corpus returning exactly four messages
  // in this order.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto [one_ours, one_theirs] = paired_seconds([&] { benchmark::DoNotOptimize(parse::parse_body(messages[i])); },
                                                 [&] { gmime_parse(messages[i]); });
    std::printf("%s (%zu bytes): parse_body %.3f ms, GMime %.3f ms, ratio %.2f\n", classes[i], messages[i].size(),
                one_ours * 1e3, one_theirs * 1e3, one_ours / one_theirs);
  }
  target("body_vs_gmime", ours / theirs, 3.0);

  // Within the bound the time grows with the header; past it, it stops.
  const std::string quarter = to_list_header(parse::mime::header_limit / 4);
  const std::string whole = to_list_header(parse::mime::header_limit);
  // whole is the first workload and quarter the second, so the results unpack in that order.
  auto [whole_call, quarter_call] = paired_seconds([&] { benchmark::DoNotOptimize(parse::parse_header(whole)); },
                                                   [&] { benchmark::DoNotOptimize(parse::parse_header(quarter)); });
  std::printf("parse_header of a To: list: %zu bytes %.2f ms, %zu bytes %.2f ms\n", quarter.size(),
              quarter_call * 1e3, whole.size(), whole_call * 1e3);
  // This compares per-byte time, e.g. four times the bytes in four times the time gives 1.0,
  // against a goal of 1.5.
  target("header_linear", (whole_call / whole.size()) / (quarter_call / quarter.size()), 1.5);
  std::string subject = "Subject: Big";
  while (subject.size() < 10 * kMB) subject += " word";
  const std::string huge_subject = "From: a@x.example\r\n" + subject + "\r\n\r\n";
  const std::string huge_to = to_list_header(10 * kMB);
  auto [to_call, subject_call] = paired_seconds([&] { benchmark::DoNotOptimize(parse::parse_header(huge_to)); },
                                                [&] { benchmark::DoNotOptimize(parse::parse_header(huge_subject)); });
  target("header_10mb_to", to_call, 1.0);
  target("header_10mb_subject", subject_call, 1.0);

  // An ordinary newsletter of about 1 MB, as a single HTML part, is the per-byte baseline for
  // every hostile family.
  const std::string ordinary = html_message(newsletter_html(kMB));
  for (const auto& family : hostile()) {
    auto [hostile_call, ordinary_call] =
        paired_seconds([&] { benchmark::DoNotOptimize(parse::parse_body(family.raw)); },
                       [&] { benchmark::DoNotOptimize(parse::parse_body(ordinary)); });
    double ratio = (hostile_call / family.raw.size()) / (ordinary_call / ordinary.size());
    // Memory is measured on a separate call after the timing, so peak_bytes sees only one parse.
    double memory = peak_bytes([&] { benchmark::DoNotOptimize(parse::parse_body(family.raw)); });
    // A further parse supplies the stored HTML for the report. The "(text only)" label appears
    // when that HTML starts with <div> and contains <br>.
    const auto body = parse::parse_body(family.raw);
    std::printf("%s: %zu input bytes, %zu bytes of stored HTML%s\n", family.name.c_str(), family.raw.size(),
                body.html ? body.html->size() : 0,
                body.html && body.html->starts_with("<div>") && body.html->find("<br>") != std::string::npos
                    ? " (text only)" : "");
    target("hostile_" + family.name, ratio, 3.0);
    // The peak memory goal is 20 times the input size.
    target("memory_" + family.name, memory / family.raw.size(), 20.0);
  }
  return 0;
}
