// A person at a window under an X server, for the window benchmarks: typed characters and
// pointer movement sent through the XTEST extension, and what reaches the screen read back from
// the server's framebuffer. Nothing of the program under test is linked in.
//
//   bench_x11_input type NAME X,Y [CHARS] [PER_SECOND]
//     Clicks at X,Y of the window named NAME (relative to its top-left corner) to focus a text
//     field there, then types CHARS (20) times the letter "m", PER_SECOND (10) a second, and
//     watches the field's band of the screen (the 24 pixel rows around Y, from just left of X
//     onwards) every few milliseconds. The letters on screen at any moment are counted from the
//     right edge of the light (typed) pixels, in widths of one letter (the width the finished
//     text shows). Prints per character the time from its key to its first frame on screen, the
//     median and the worst, and how many were on screen when typing ended.
//   bench_x11_input move NAME SECONDS
//     Moves the pointer over the window in circles, 60 moves a second, for SECONDS.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Spot {
  int x = 0, y = 0, width = 0, height = 0;
};

// The largest viewable window named `name` (GTK also maps a tiny leader window of that name).
std::optional<Spot> find_window(Display* d, Window w, const char* name) {
  std::optional<Spot> best;
  char* title = nullptr;
  XWindowAttributes a{};
  if (XFetchName(d, w, &title) && title) {
    bool match = std::strcmp(title, name) == 0;
    XFree(title);
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
      Window child;
      int x = 0, y = 0;
      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
      best = Spot{x, y, a.width, a.height};
    }
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i)
      if (auto s = find_window(d, children[i], name); s && (!best || s->width * s->height > best->width * best->height))
        best = s;
    if (children) XFree(children);
  }
  return best;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void click(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
  pause_ms(300);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  pause_ms(100);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

// The band's pixels, one 32-bit value each.
std::vector<unsigned long> grab(Display* d, const Spot& band) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), band.x, band.y, static_cast<unsigned>(band.width),
                          static_cast<unsigned>(band.height), AllPlanes, ZPixmap);
  std::vector<unsigned long> px(static_cast<std::size_t>(band.width * band.height));
  if (!img) return px;
  for (int y = 0; y < band.height; ++y)
    for (int x = 0; x < band.width; ++x) px[static_cast<std::size_t>(y * band.width + x)] = XGetPixel(img, x, y);
  XDestroyImage(img);
  return px;
}

// Typed text is drawn in a light colour on a dark field; the placeholder, the border and the
// background are darker.
bool is_ink(unsigned long px) {
  for (int shift : {0, 8, 16})
    if (((px >> shift) & 0xff) < 0xc0) return false;
  return true;
}

// The leftmost and rightmost columns with ink in them; -1 when none has.
std::pair<int, int> ink_columns(const std::vector<unsigned long>& now, const Spot& band) {
  int left = -1, right = -1;
  for (int x = 0; x < band.width; ++x)
    for (int y = 0; y < band.height; ++y)
      if (is_ink(now[static_cast<std::size_t>(y * band.width + x)])) {
        if (left < 0) left = x;
        right = x;
        break;
      }
  return {left, right};
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int type_and_watch(Display* d, const Spot& win, int fx, int fy, int chars, double per_second) {
  click(d, win.x + fx, win.y + fy);
  pause_ms(1500);
  const Spot band{win.x + fx - 20, win.y + fy - 12, std::min(600, win.width - fx - 10), 24};
  const KeyCode key = XKeysymToKeycode(d, XK_m);
  std::vector<Clock::time_point> sent;
  std::vector<std::pair<Clock::time_point, int>> seen;  // time, rightmost changed column
  int first_left = -1;
  const auto start = Clock::now();
  const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
  Clock::time_point typing_ended{};
  int settled_for = 0, last_right = -2;
  while (true) {
    const auto now = Clock::now();
    if (static_cast<int>(sent.size()) < chars && now >= start + gap * static_cast<int>(sent.size())) {
      XTestFakeKeyEvent(d, key, True, CurrentTime);
      XTestFakeKeyEvent(d, key, False, CurrentTime);
      XFlush(d);
      sent.push_back(Clock::now());
      if (static_cast<int>(sent.size()) == chars) typing_ended = sent.back();
    }
    auto [left, right] = ink_columns(grab(d, band), band);
    const auto at = Clock::now();
    if (left >= 0 && first_left < 0) first_left = left;
    seen.emplace_back(at, right);
    if (static_cast<int>(sent.size()) == chars) {
      settled_for = right == last_right ? settled_for + 1 : 0;
      // Still for about two seconds (the caret blinks: its column comes and goes), or a hang guard.
      if ((settled_for > 150 && ms_between(typing_ended, at) > 2000) || ms_between(typing_ended, at) > 20000) break;
    }
    last_right = right;
    pause_ms(2);
  }
  // One letter's width from the finished text: the widest extent seen once typing had settled.
  int full_right = -1;
  for (auto it = seen.rbegin(); it != seen.rend() && ms_between(it->first, seen.back().first) < 1500; ++it)
    full_right = std::max(full_right, it->second);
  if (first_left < 0 || full_right <= first_left) {
    std::printf("no text appeared in the field's band: is X,Y on a text field?\n");
    return 1;
  }
  const double width = static_cast<double>(full_right - first_left + 1) / chars;
  auto letters = [&](int right) {
    return right < 0 ? 0 : static_cast<int>(std::floor((right - first_left + 1) / width + 0.5));
  };
  std::vector<double> latency;
  for (int k = 1; k <= chars; ++k) {
    double ms = -1;
    for (const auto& [t, right] : seen)
      if (t >= sent[static_cast<std::size_t>(k - 1)] && letters(right) >= k) {
        ms = ms_between(sent[static_cast<std::size_t>(k - 1)], t);
        break;
      }
    latency.push_back(ms);
  }
  int at_end = 0;
  for (const auto& [t, right] : seen)
    if (t <= typing_ended + std::chrono::milliseconds(5)) at_end = std::max(at_end, letters(right));
  std::printf("per character (ms from key to screen):");
  for (double ms : latency) std::printf(" %.0f", ms);
  std::vector<double> sorted = latency;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "\ntyped %d characters at %.0f a second: %d on screen when typing ended; key to screen median %.0f ms, "
      "worst %.0f ms (target: every one within 100 ms)\n",
      chars, per_second, at_end, sorted[sorted.size() / 2], sorted.back());
  return 0;
}

void move_around(Display* d, const Spot& win, double seconds) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const double cx = win.x + win.width / 2.0, cy = win.y + win.height / 2.0;
  for (int i = 0; Clock::now() < end; ++i) {
    const double a = i * 0.05;
    XTestFakeMotionEvent(d, -1, static_cast<int>(cx + std::cos(a) * win.width * 0.4),
                         static_cast<int>(cy + std::sin(a) * win.height * 0.4), CurrentTime);
    XFlush(d);
    pause_ms(16);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s type NAME X,Y [CHARS] [PER_SECOND] | move NAME SECONDS\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int ev = 0, er = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    std::fprintf(stderr, "the X server has no XTEST\n");
    return 1;
  }
  auto win = find_window(d, DefaultRootWindow(d), argv[2]);
  if (!win) {
    std::fprintf(stderr, "no visible window named %s\n", argv[2]);
    return 1;
  }
  const std::string mode = argv[1];
  int status = 0;
  if (mode == "type") {
    int fx = 0, fy = 0;
    if (std::sscanf(argv[3], "%d,%d", &fx, &fy) != 2) return 2;
    status = type_and_watch(d, *win, fx, fy, argc > 4 ? std::atoi(argv[4]) : 20, argc > 5 ? std::atof(argv[5]) : 10);
  } else if (mode == "move") {
    move_around(d, *win, std::atof(argv[3]));
  } else {
    status = 2;
  }
  XCloseDisplay(d);
  return status;
}
