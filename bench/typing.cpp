// Typing into a long message in the real program, against what the web engine
// alone costs for the same text: the release program under a private X server
// and the tests' private session bus (with gnome-keyring), its composer
// holding a body of 1,000 or 5,000 paragraphs, and a bare web view of the same
// engine set-up (bench/floor/shell_floor.cpp) showing one editable block with
// the same paragraphs, font, size, width, wrapping and paragraph spacing.
//
// Each key is a real key event (the X server's test extension) sent to the
// window that has the focus, and is timed from outside: from the press to
// the first change of the screen's pixels to the right of the caret, read
// from the X server. The caret does not blink (the desktop setting), so only
// the typed character (and the caret moving with it) changes them. Between
// keys the person waits 150 ms; after every 5th key they pause for a little
// longer than the composer waits before it saves the draft, so the next key
// arrives about 100 ms after the save has begun. Each wait is longer by a
// part of a 60 Hz frame that differs from key to key, as a person's keys
// fall anywhere between two frames: 150 ms is nine whole frames, and keys
// that far apart all met the engine's frames at the same point, one that
// each run picked by chance.
//
// Targets, for 1,000 and 5,000 paragraphs (other lengths when named as
// arguments):
//   typing_N_webkit             the median over 30 keys in the program
//                               against the median over 30 keys in the bare
//                               page of the same run; at most 1.25x
//   typing_after_save_N_webkit  the same for the 5 keys that follow a pause
//                               (in the program, those typed while a draft
//                               save is under way); at most 1.25x
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/secrets.hpp"
#include "db/accounts_folders.hpp"
#include "db/settings.hpp"
#include "store/store.hpp"
#include "support/app_driver.hpp"
#include "support/app_process.hpp"
#include "support/day_page.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/x_window.hpp"
#include "version.hpp"

namespace {

using nlohmann::json;
using testing_support::AppDriver;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 30;
// Every kRun-th key is followed by a pause.
constexpr int kRun = 5;
constexpr double kGoal = 1.25;
constexpr auto kGap = std::chrono::milliseconds(150);
// A little longer than the composer's wait before it saves.
constexpr auto kPause = std::chrono::milliseconds(1600);
// One 60 Hz frame, over which the waits' extra parts spread.
constexpr int kFrameMicroseconds = 16667;
// Safety bound for one key to show; never a measurement.
constexpr auto kKeyBound = std::chrono::seconds(120);
const char kTyped[] = "thequickbrownfoxjumpsoverthelazydog";

// The paragraphs both pages hold: one short line each.
std::string paragraphs_script(int count) {
  return "let html = ''; for (let i = 1; i <= " + std::to_string(count) +
         "; ++i) html += '<p>Line ' + i + ' of the reply.</p>';";
}

// In the page: the first paragraph's text ends under the caret; answers the
// box of its last character (the caret stands at its right edge) and how the
// text is drawn.
const char kCaretScript[] = R"JS(
  const caretBox = (editable) => {
    const p = editable.querySelector('p');
    const text = p.firstChild;
    const r = document.createRange();
    r.setStart(text, text.length - 1);
    r.setEnd(text, text.length);
    const b = r.getBoundingClientRect();
    const s = getComputedStyle(editable);
    const ps = getComputedStyle(p);
    return { right: b.right, top: b.top, bottom: b.bottom, text: p.textContent,
             font: s.fontFamily, size: s.fontSize, weight: s.fontWeight, lineHeight: s.lineHeight,
             color: s.color, background: getComputedStyle(document.body).backgroundColor,
             padding: s.padding, width: editable.clientWidth, margin: ps.margin, display: ps.display,
             whiteSpace: s.whiteSpace, wrap: s.overflowWrap, ligatures: s.fontVariantLigatures,
             features: s.fontFeatureSettings };
  };
)JS";

// The bare page: one editable block styled as the composer's text shows it,
// the caret at the end of its first paragraph, its box posted once the font
// has loaded and two frames were drawn.
std::string floor_page(int count, const json& look) {
  const auto css = [&](const char* key) { return look.at(key).get<std::string>(); };
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillmere</title><style>"
         "@font-face{font-family:\"Inter Variable\";font-style:normal;font-display:swap;font-weight:100 900;"
         "src:url(inter.woff2) format(\"woff2-variations\")}"
         "html,body{margin:0}body{background:" + css("background") + "}"
         "#e{outline:none;font-family:" + css("font") + ";font-size:" + css("size") +
         ";font-weight:" + css("weight") + ";line-height:" + css("lineHeight") + ";color:" + css("color") +
         ";padding:" + css("padding") + ";white-space:" + css("whiteSpace") + ";overflow-wrap:" + css("wrap") +
         ";font-variant-ligatures:" + css("ligatures") + ";font-feature-settings:" + css("features") + ";width:" + std::to_string(look.at("width").get<double>()) +
         "px;box-sizing:border-box}#e p{margin:" + css("margin") + ";display:" + css("display") + "}"
         "</style></head><body><div id=\"e\" contenteditable=\"true\"></div><script>" + kCaretScript +
         paragraphs_script(count) +
         "const e = document.getElementById('e'); e.innerHTML = html; e.focus();"
         "const t = e.querySelector('p').firstChild; getSelection().collapse(t, t.length);"
         "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() =>"
         " window.webkit.messageHandlers.ready.postMessage(JSON.stringify(caretBox(e))))));"
         "</script></body></html>";
}

// The screen as the X server holds it, and the keyboard it is sent.
class DisplayScreen {
 public:
  DisplayScreen() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
      throw std::runtime_error("the X server has no test extension");
  }
  ~DisplayScreen() { XCloseDisplay(display_); }
  DisplayScreen(const DisplayScreen&) = delete;
  DisplayScreen& operator=(const DisplayScreen&) = delete;

  // Gives the window the keyboard focus and answers its origin on the screen.
  std::pair<int, int> focus(const std::string& title) {
    const Window window = testing_support::window_id(title);
    if (!window) throw std::runtime_error("no window " + title);
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    XSync(display_, False);
    return {x, y};
  }

  // The pixels of a rectangle of the screen.
  std::string grab(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("the screen could not be read");
    std::string pixels(image->data, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height));
    XDestroyImage(image);
    return pixels;
  }

  void key(char c) {
    const KeyCode code = XKeysymToKeycode(display_, static_cast<KeySym>(c));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

struct Band {
  int x, y, width, height;
};

// The part of the caret's line to the right of the caret, on the screen.
Band band_right_of(const json& caret, std::pair<int, int> origin) {
  const int x = origin.first + static_cast<int>(caret.at("right").get<double>()) + 2;
  const int top = origin.second + static_cast<int>(caret.at("top").get<double>());
  const int bottom = origin.second + static_cast<int>(caret.at("bottom").get<double>() + 0.999);
  return {x, top, std::min(360, 1270 - x), bottom - top};
}

// Types kKeys keys, each timed from its press to the first change of the
// band; answers the times in milliseconds, or nothing when a key never showed.
std::optional<std::vector<double>> type_timed(DisplayScreen& screen, const Band& band) {
  // A caret that blinks would change the band without a key.
  const std::string idle = screen.grab(band.x, band.y, band.width, band.height);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (screen.grab(band.x, band.y, band.width, band.height) != idle) {
    std::fprintf(stderr, "the line changes without a key (a blinking caret?)\n");
    return std::nullopt;
  }
  std::vector<double> ms;
  for (int k = 0; k < kKeys; ++k) {
    const std::string before = screen.grab(band.x, band.y, band.width, band.height);
    const auto pressed = Clock::now();
    screen.key(kTyped[k]);
    for (;;) {
      if (screen.grab(band.x, band.y, band.width, band.height) != before) break;
      if (Clock::now() - pressed > kKeyBound) {
        std::fprintf(stderr, "key %d never showed\n", k + 1);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
    // Steps of 7.919 ms around the frame: 30 keys land at 30 different points of it.
    const auto part = std::chrono::microseconds(k * 7919 % kFrameMicroseconds);
    std::this_thread::sleep_for((k % kRun == kRun - 1 ? kPause : kGap) + part);
  }
  return ms;
}

struct Summary {
  double median, p90, max;
  int over_second;
};

// The times of the keys typed after a pause, in the order typed.
std::vector<double> after_pauses(const std::vector<double>& ms) {
  std::vector<double> out;
  for (std::size_t k = kRun; k < ms.size(); k += kRun) out.push_back(ms[k]);
  return out;
}

Summary summary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const int over = static_cast<int>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 1000; }));
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), over};
}

// The user's desktop: a caret that does not blink.
void steady_caret(const fs::path& home) {
  fs::create_directories(home / "config" / "gtk-3.0");
  std::ofstream(home / "config" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
}

// A user past the welcome screens with one account, whose servers are never
// reached: the composer needs an account to write from.
bool prepare_home(const fs::path& home) {
  steady_caret(home);
  {
    testing_support::AppProcess first(home, {"QUILLMERE_TIMING=exit"});
    if (first.wait() != 0) {
      std::fprintf(stderr, "the program did not start:\n%s\n", first.output().c_str());
      return false;
    }
  }
  const fs::path db_path = home / "data" / "org.quillmere.app" / "quillmere.db";
  db::Connection conn = store::open(db_path.string(), database_key(db_path));
  db::insert_account(conn, "me@typing.example", "Me", "imap", AccountSettings{});
  db::set_setting(conn, "onboarded", "yes");
  db::set_setting(conn, "seen_version", quillmere::version);
  return true;
}

// The program's composer with `count` paragraphs, the caret at the end of
// the first; answers its caret box and look, with the screen's band to watch.
std::optional<std::vector<double>> type_in_program(DisplayScreen& screen, const fs::path& home, int count, json& look) {
  AppDriver app(home);
  day_page::click_button(app, "New mail");
  const std::string editable = "section[aria-label=\"New message\"] .ProseMirror";
  day_page::wait(app, "document.querySelector(" + day_page::js(editable) + ")?.editor", "the composer's text");
  // The body as a long draft holds it, then the caret where the person types.
  app.eval(paragraphs_script(count) + "const ed = document.querySelector(" + day_page::js(editable) +
           ").editor; ed.commands.setContent(html, { emitUpdate: true });"
           " ed.commands.setTextSelection(1 + ed.state.doc.firstChild.content.size); ed.commands.focus();"
           " ed.view.dom.parentElement.scrollTop = 0; return true;");
  // The draft of the whole body saved once, as after opening it.
  day_page::wait(app, "[...document.querySelectorAll('[role=status]')].some((e) => e.textContent === 'Draft saved')",
                 "the draft saved");
  look = app.eval(std::string(kCaretScript) + "return caretBox(document.querySelector(" + day_page::js(editable) + "));");
  const auto times = type_timed(screen, band_right_of(look, screen.focus("Quillmere")));
  if (!times) return times;
  const std::string text = app.eval("return document.querySelector(" + day_page::js(editable) +
                                    ").querySelector('p').textContent;");
  const std::string expected = look.at("text").get<std::string>() + std::string(kTyped, kKeys);
  if (text != expected) {
    std::fprintf(stderr, "the program's first paragraph reads \"%s\", not \"%s\"\n", text.c_str(), expected.c_str());
    return std::nullopt;
  }
  return times;
}

// The bare page with the same paragraphs and look.
std::optional<std::vector<double>> type_in_floor(DisplayScreen& screen, const fs::path& home, const fs::path& font, int count,
                                                 const json& look) {
  const fs::path folder = home / "page";
  fs::create_directories(folder);
  std::ofstream(folder / "index.html") << floor_page(count, look);
  fs::copy_file(font, folder / "inter.woff2", fs::copy_options::overwrite_existing);
  steady_caret(home);
  testing_support::AppProcess floor(home, {"QUILLMERE_TIMING=1", "QUILLMERE_FLOOR_PAGE=" + folder.string()}, {},
                                    QM_SHELL_FLOOR);
  if (!floor.read_until("quillmere-ready-ms ")) {
    std::fprintf(stderr, "the bare page did not get ready:\n%s\n", floor.output().c_str());
    return std::nullopt;
  }
  const std::string& out = floor.output();
  const std::string mark = "quillmere-floor-said ";
  const auto said = out.find(mark);
  const json caret = said == std::string::npos
                         ? json()
                         : json::parse(out.substr(said + mark.size(), out.find('\n', said) - said - mark.size()),
                                       nullptr, false);
  if (!caret.is_object() || caret.value("text", "") != look.at("text")) {
    std::fprintf(stderr, "the bare page does not show the same first line:\n%s\n", out.c_str());
    return std::nullopt;
  }
  if (caret.value("font", "") != look.at("font") || caret.value("size", "") != look.at("size"))
    std::fprintf(stderr, "the bare page's text is drawn differently: %s\n", caret.dump().c_str());
  return type_timed(screen, band_right_of(caret, screen.focus("Quillmere")));
}

// The page's Latin subset of its text font, as the built page ships it.
std::optional<fs::path> text_font() {
  for (const auto& entry : fs::directory_iterator(fs::path(QM_SOURCE_DIR) / "ui" / "dist" / "assets"))
    if (entry.path().filename().string().starts_with("inter-latin-wght-normal")) return entry.path();
  return std::nullopt;
}

}  // namespace

// Per-key times on stderr, in the order typed.
void print_keys(const char* who, int count, const std::vector<double>& ms) {
  std::fprintf(stderr, "%s, %d paragraphs (ms):", who, count);
  for (double v : ms) std::fprintf(stderr, " %.0f", v);
  std::fprintf(stderr, "\n");
}

int main(int argc, char** argv) {
  testing_support::VirtualDisplay display;
  testing_support::KeyringSession::get();  // a private session bus
  const auto font = text_font();
  if (!font) {
    std::fprintf(stderr, "the built page's font is missing: build the page first\n");
    return 1;
  }
  testing_support::TempDir home;
  if (!prepare_home(home.path())) return 1;
  DisplayScreen screen;
  // Other body lengths may be named on the command line.
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
  if (counts.empty()) counts = {1000, 5000};
  for (const int count : counts) {
    json look;
    std::optional<std::vector<double>> ours, bare;
    try {
      ours = type_in_program(screen, home.path(), count, look);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "typing in the program failed: %s\n", e.what());
    }
    if (!ours) return 1;
    testing_support::TempDir floor_home;
    bare = type_in_floor(screen, floor_home.path(), *font, count, look);
    if (!bare) return 1;
    print_keys("the program", count, *ours);
    print_keys("the bare page", count, *bare);
    const Summary a = summary(*ours), b = summary(*bare);
    std::printf("typing into %d paragraphs, key press to pixels over %d keys: the program median %.0f ms"
                " (p90 %.0f, max %.0f, %d over 1 s), the bare page median %.0f ms (p90 %.0f, max %.0f, %d over 1 s)\n",
                count, kKeys, a.median, a.p90, a.max, a.over_second, b.median, b.p90, b.max, b.over_second);
    const double ratio = a.median / b.median;
    std::printf("target typing_%d_webkit: %.2fx (goal <= %.2fx floor) %s\n", count, ratio, kGoal,
                ratio <= kGoal ? "PASS" : "MISS");
    const std::vector<double> ours_after = after_pauses(*ours), bare_after = after_pauses(*bare);
    const Summary a_after = summary(ours_after), b_after = summary(bare_after);
    std::printf("typing into %d paragraphs, the %d keys after a pause: the program median %.0f ms (max %.0f),"
                " the bare page median %.0f ms (max %.0f)\n",
                count, static_cast<int>(ours_after.size()), a_after.median, a_after.max, b_after.median, b_after.max);
    const double after_ratio = a_after.median / b_after.median;
    std::printf("target typing_after_save_%d_webkit: %.2fx (goal <= %.2fx floor) %s\n", count, after_ratio, kGoal,
                after_ratio <= kGoal ? "PASS" : "MISS");
    std::fflush(stdout);
  }
  return 0;
}
