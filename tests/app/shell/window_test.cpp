// The real window under Xvfb: the embedded page loads, calls and events pass through the real
// bridge, a second start carries a deep link to the running copy, and a screenshot is kept in
// the test output folder. Skips only when Xvfb is not installed.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/fakes/modrinth/fake_modrinth.hpp"
#include "tests/fakes/world.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace torv::testing;

namespace {

// A hang guard: under a loaded machine the window alone took 50 s to show.
constexpr auto kDeadline = std::chrono::seconds(180);

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
  return {};
}

// A child process whose output goes to a file; killed and reaped when the object goes away.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out, int = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { stop(); }
  // SIGTERM, then SIGKILL after 20 s; the exit status (-1 when it ended by a signal or had to
  // be killed, which it says on the standard error, as a failing test's only clue).
  int stop() {
    if (pid_ <= 0) return -1;
    pid_t pid = std::exchange(pid_, -1);
    if (exited_) return ended(pid, wait_status_);
    ::kill(pid, SIGTERM);
    int status = 0;
    // A polite stop may take a while on a machine busy with other suites; only a hang is killed.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return ended(pid, status);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "child %d did not end within 20 s of SIGTERM: killed\n", static_cast<int>(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  pid_t pid() const { return pid_; }
  static int ended(pid_t pid, int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
      std::fprintf(stderr, "child %d ended by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
    return -1;
  }
  bool running() const {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      wait_status_ = status;
    }
    return !exited_;
  }
  // The signal that ended the process once it has ended (a hang guard bounds the wait); none
  // when it still runs or ended otherwise.
  std::optional<int> end_signal() const {
    for (int i = 0; i < 1200 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!exited_ || !WIFSIGNALED(wait_status_)) return std::nullopt;
    return WTERMSIG(wait_status_);
  }

 private:
  pid_t pid_ = -1;
  mutable bool exited_ = false;
  mutable int wait_status_ = 0;
};

// An X server of our own on a display number it picks itself.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const fs::path& dir) {
    std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {xvfb, "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                     // no server reset when the last client leaves (a restart follows)
                                     "-noreset",
                                     // no key repeat: on a loaded machine the release of a typed key
                                     // can come later than the repeat delay, and a letter doubles
                                     "-r"};
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    if (posix_spawn(&pid_, xvfb.c_str(), &fa, nullptr, a.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    char c;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

size_t count_lines(const fs::path& p, const std::string& needle) {
  size_t n = 0;
  for (const auto& l : lines_of(p)) n += l.find(needle) != std::string::npos;
  return n;
}

// Waits until `needle` appears `times` times in the file (or the deadline passes, or the
// program writing it has ended).
bool wait_for(const fs::path& p, const std::string& needle, size_t times = 1, const Child* writer = nullptr) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    if (count_lines(p, needle) >= times) return true;
    if (writer && !writer->running()) return count_lines(p, needle) >= times;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Processes whose parent is `parent` and whose name starts with `prefix` (e.g. WebKit's
// "WebKitWebProcess", shortened to 15 characters by the kernel).
std::vector<pid_t> children_named(pid_t parent, const std::string& prefix) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z' && comm.starts_with(prefix)) out.push_back(std::stoi(name));
  }
  return out;
}

// True when the process is gone or only a zombie (reaped here when it became our child).
bool process_gone(pid_t pid) {
  ::waitpid(pid, nullptr, WNOHANG);
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.find(" Z ", close) == close + 1;
}

// Waits (up to the deadline) until every process in `pids` is gone.
bool all_gone(const std::vector<pid_t>& pids) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    bool gone = true;
    for (pid_t p : pids) gone = process_gone(p) && gone;
    if (gone) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string dump(const fs::path& p) {
  std::string all;
  for (const auto& l : lines_of(p)) all += l + "\n";
  return all;
}

fs::path output_folder() {
  const char* dir = std::getenv("TORV_BINARY_DIR");
  fs::path out = fs::path(dir ? dir : TORV_BINARY_DIR) / "test-output" / "shell";
  fs::create_directories(out);
  return out;
}

// Writes a screenshot of the screen (or of one window, by its X id). A page that has not painted yet
// is one flat colour (a tiny PNG), so a few more shots are taken while that is so; the file is kept
// either way.
void screenshot(const std::string& display, const fs::path& file, const std::string& window = "root") {
  std::string import = find_program("import");
  if (import.empty()) {
    ADD_FAILURE() << "imagemagick's import is missing (scripts/install-deps.sh installs it)";
    return;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto r = run_program(import, {"-display", display, "-window", window, file.string()}, {}, 30);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (fs::file_size(file) > 4000) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_GT(fs::file_size(file), 0u);
}

// A person at the real window: pointer and keys through the X server (xdotool), at positions of
// the page's layout in the 1100x700 window, and the page's visible text read back the way a person
// copies it (select all, copy, then the clipboard through xclip).
class WindowDriver {
 public:
  WindowDriver(std::string display, const fs::path& log, const Child& torv)
      : xdotool_(find_program("xdotool")),
        xclip_(find_program("xclip")),
        display_(std::move(display)),
        log_(log),
        torv_(torv) {}

  // Finds the visible top-level window (GTK also maps a tiny leader window of the same name).
  bool attach() {
    window_ = xdo({"search", "--sync", "--onlyvisible", "--name", "^Torv$"});
    window_ = window_.substr(0, window_.find('\n'));
    if (window_.empty()) return false;
    std::string geometry = xdo({"getwindowgeometry", "--shell", window_});
    auto at = geometry.find("X=");
    return at != std::string::npos && std::sscanf(geometry.c_str() + at, "X=%d Y=%d", &left_, &top_) == 2;
  }
  // The window's X id (once attached).
  const std::string& window() const { return window_; }
  // Gives the window another size, as a person dragging its corner would; its top left stays.
  void resize(int width, int height) {
    xdo({"windowsize", "--sync", window_, std::to_string(width), std::to_string(height)});
    pause(1000);
  }
  // WebKit wants the pointer to arrive before the press, and a press before the release.
  void click(int x, int y) {
    move(x, y);
    pause(300);
    xdo({"mousedown", "1"});
    pause(100);
    xdo({"mouseup", "1"});
    pause(700);
  }
  void move(int x, int y) { xdo({"mousemove", std::to_string(left_ + x), std::to_string(top_ + y)}); }
  // Turns the mouse wheel over a point, `notches` steps down.
  void wheel_down(int x, int y, int notches) {
    move(x, y);
    pause(300);
    xdo({"click", "--repeat", std::to_string(notches), "--delay", "50", "5"});
    pause(700);
  }
  void type(const std::string& text) { xdo({"type", "--delay", "100", text}); }
  void key(const std::string& name) { xdo({"key", name}); }
  // The text of the whole page (when no text field has the focus). The selection stays visible.
  // Copied rather than read from the primary selection: that one is handed over when the
  // selection changes, and a page that changes under a whole-page selection would read stale.
  std::string text() {
    xdo({"key", "ctrl+a"});
    xdo({"key", "ctrl+c"});
    pause(200);
    auto r = run_program(xclip_, {"-o", "-selection", "clipboard"}, {"DISPLAY=" + display_}, 10);
    return r.exit_code == 0 ? r.out : std::string();
  }
  // Waits until the page shows `needle`; the last text read on failure.
  ::testing::AssertionResult shows(const std::string& needle) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    std::string last;
    while (std::chrono::steady_clock::now() < until && torv_.running()) {
      last = text();
      if (last.find(needle) != std::string::npos) return ::testing::AssertionSuccess();
      pause(500);
    }
    return ::testing::AssertionFailure() << "the page never showed \"" << needle << "\"; it read:\n"
                                         << last << "\n"
                                         << dump(log_);
  }
  // Waits until the page no longer shows `needle`.
  bool hides(const std::string& needle) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until && torv_.running()) {
      if (text().find(needle) == std::string::npos) return true;
      pause(500);
    }
    return false;
  }
  static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  std::string xdo(const std::vector<std::string>& args) {
    auto r = run_program(xdotool_, args, {"DISPLAY=" + display_}, 30);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string xdotool_, xclip_, display_, window_;
  fs::path log_;
  const Child& torv_;
  int left_ = 0, top_ = 0;
};

struct WindowTest : ::testing::Test {
  void SetUp() override {
    if (find_program("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    display = std::make_unique<VirtualDisplay>(tmp.path());
    ASSERT_FALSE(display->display().empty()) << read_file(tmp / "xvfb.log");
  }
  // The window's environment; entries of `world` (NAME=value) replace those of the same name.
  std::vector<std::string> env(const fs::path& data, const std::vector<std::string>& world = {}) const {
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string_view kv(*p);
      if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") || kv.starts_with("TORV_")) continue;
      // The window sets these two itself when it paints on the CPU, as for a person who never set them.
      if (kv.starts_with("GDK_GL=") || kv.starts_with("WEBKIT_DISABLE_DMABUF_RENDERER=")) continue;
      e.emplace_back(kv);
    }
    for (std::string kv :
         {"DISPLAY=" + display->display(), "TORV_DATA_DIR=" + data.string(), std::string("TORV_LOG=debug"),
          std::string("TORV_API_DISABLED=1"), std::string("NO_COLOR=1"), std::string("NO_AT_BRIDGE=1"),
          std::string("GDK_BACKEND=x11"), "XDG_CACHE_HOME=" + (tmp / "cache").string(),
          // Uploads and reports stay on this machine (nothing listens there).
          std::string("TORV_API_URL=http://127.0.0.1:9"), std::string("TORV_CRASH_DSN="),
          "XDG_CONFIG_HOME=" + (tmp / "config").string()})
      e.push_back(kv);
    for (const auto& kv : world) {
      std::string name = kv.substr(0, kv.find('=') + 1);
      std::erase_if(e, [&](const std::string& old) { return old.starts_with(name); });
      e.push_back(kv);
    }
    return e;
  }
  std::vector<std::string> env_changes(const fs::path& data) const {
    return {"DISPLAY=" + display->display(), "TORV_DATA_DIR=" + data.string(), "NO_COLOR=1", "WAYLAND_DISPLAY"};
  }
  TempDir tmp;
  std::unique_ptr<VirtualDisplay> display;
};

}  // namespace

TEST_F(WindowTest, BridgeCallsEventsAndForwardedDeepLinks) {
  fs::path data = tmp / "data";
  fs::path log = tmp / "first.log";
  std::string fixture = built_binary("torv-window-fixture").string();
  Child first({fixture, "torv://experience/abc?invite=X7"}, env(data), log);
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(wait_for(log, "PAGE: ready", 1, &first)) << dump(log);

  // The page loaded from the app's scheme, took the start link once, and made its calls.
  const char* expected[] = {
      "PAGE: loaded torv-app://localhost/",
      R"(PAGE: pending {"experience_id":"abc","invite_code":"X7","manifest_url":null})",
      "PAGE: pending-again null",
      R"(PAGE: echo {"list":[1,"two",null],"text":"a|b"})",
      "PAGE: refused Command plugin:window|set_title not allowed by ACL",
      "PAGE: refused Command plugin:Event|listen not allowed by ACL",
      "PAGE: refused Command plugin:deep-link|get_current not allowed by ACL",
      "PAGE: refused Command plugin:window|title not found",
      "PAGE: refused Command no_such_command not found",
      "PAGE: shell-open-refused string",
      R"(PAGE: ping test-ping {"n":1})",
      "PAGE: window-open refused",
      "PAGE: stayed torv-app://localhost/",
      R"(deep link: experience=Some("abc") invite=Some(<redacted>) manifest=None)",
      "Torv local API disabled via TORV_API_DISABLED",
  };
  for (const char* line : expected) EXPECT_EQ(count_lines(log, line), 1u) << line << "\n" << dump(log);
  EXPECT_EQ(count_lines(log, R"(PAGE: ping test-ping {"n":2})"), 0u) << "delivered after unlisten";

  // Second starts: one without a link changes nothing; one with a link reaches the page twice
  // (desktop layer and raw scan) and is pending afterwards.
  auto plain = run_program(fixture, {"hello"}, env_changes(data), 30);
  EXPECT_EQ(plain.exit_code, 0) << plain.err << plain.out;
  auto second = run_program(fixture, {"torv://experience/def?invite=a|b"}, env_changes(data), 30);
  EXPECT_EQ(second.exit_code, 0) << second.err << second.out;
  const std::string event = R"(PAGE: event {"experience_id":"def","invite_code":"a|b","manifest_url":null})";
  ASSERT_TRUE(wait_for(log, event, 2, &first)) << dump(log);
  ASSERT_TRUE(wait_for(log, "PAGE: pending-after-event", 2, &first)) << dump(log);
  EXPECT_GE(count_lines(log, R"(PAGE: pending-after-event {"experience_id":"def")"), 1u) << dump(log);
  EXPECT_EQ(count_lines(log, "PAGE: event "), 2u) << dump(log);
  EXPECT_TRUE(first.running());

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the raised window repaint
  screenshot(display->display(), output_folder() / "window-fixture.png");

  // A polite stop closes the window and ends with status 0; the page's local storage survives.
  EXPECT_EQ(first.stop(), 0) << dump(log);
  EXPECT_EQ(count_lines(log, "PAGE: starts 1"), 1u);
  fs::path log2 = tmp / "again.log";
  Child again({fixture}, env(data), log2);
  ASSERT_TRUE(wait_for(log2, "PAGE: ready", 1, &again)) << dump(log2);
  EXPECT_EQ(count_lines(log2, "PAGE: starts 2"), 1u) << dump(log2);
  EXPECT_EQ(count_lines(log2, "PAGE: pending null"), 1u) << "the link was taken by the first run";
}

TEST_F(WindowTest, ProductBinaryShowsItsEmbeddedPage) {
  fs::path log = tmp / "torv.log";
  Child torv({built_binary("torv").string()}, env(tmp / "data"), log);
  ASSERT_TRUE(wait_for(log, "Window page loaded: torv-app://localhost/", 1, &torv)) << dump(log);
  EXPECT_EQ(count_lines(log, "Window asset not found"), 0u) << dump(log);
  // The page's script runs and reaches the core through the bridge.
  ASSERT_TRUE(wait_for(log, "IPC call ", 1, &torv)) << dump(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // let the page paint its frame
  screenshot(display->display(), output_folder() / "window.png");
  EXPECT_TRUE(torv.running());
}

// A start that cannot go on, with a display: the person is shown why in a dialog, the program
// waits until it is closed and then ends as it did before, its stop line on standard error.
TEST_F(WindowTest, AFailedStartIsShownInADialogUntilItIsClosed) {
  const std::string xdotool = find_program("xdotool");
  if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
  fs::path data = tmp / "data";
  fs::create_directories(data);
  write_file(data / "data.db", std::string(2048, 'z'));
  fs::path log = tmp / "torv.log";
  Child torv({built_binary("torv").string()}, env(data), log);
  const std::vector<std::string> on_display = {"DISPLAY=" + display->display()};
  std::string dialog;
  for (auto until = std::chrono::steady_clock::now() + kDeadline;
       dialog.empty() && torv.running() && std::chrono::steady_clock::now() < until;) {
    auto found = run_program(xdotool, {"search", "--onlyvisible", "--name", "^Torv cannot start$"}, on_display, 30);
    dialog = found.out.substr(0, found.out.find('\n'));
    if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(dialog.empty()) << "no dialog came\n" << dump(log);
  EXPECT_TRUE(torv.running()) << dump(log);
  screenshot(display->display(), output_folder() / "start-failure.png");

  EXPECT_EQ(run_program(xdotool, {"windowfocus", "--sync", dialog}, on_display, 30).exit_code, 0);
  EXPECT_EQ(run_program(xdotool, {"key", "Escape"}, on_display, 30).exit_code, 0);
  for (int i = 0; i < 600 && torv.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(torv.running()) << "the program did not end with its dialog\n" << dump(log);
  EXPECT_EQ(torv.stop(), 1) << dump(log);
  EXPECT_EQ(count_lines(log, "Failed to open database: Database(\"file is not a database\")"), 1u) << dump(log);
}

// The product page driven like a person would: pointer clicks and typing through the X server
// (xdotool) into the real window. Adds an offline account on the Accounts page, asks for a new
// instance on the Instances page and visits every built page, keeping a screenshot of each.
// Positions are those of the page's layout in the 1100x700 window.
TEST_F(WindowTest, ProductPageAddsAnOfflineAccountAndCreatesAnInstance) {
  if (find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  fs::path data = tmp / "data";
  fs::path log = tmp / "torv.log";
  fs::path shots = output_folder();
  Child torv({built_binary("torv").string()}, env(data), log);
  ASSERT_TRUE(wait_for(log, "Window page loaded: torv-app://localhost/", 1, &torv)) << dump(log);
  // The frame's start calls have reached the core: the page is mounted.
  ASSERT_TRUE(wait_for(log, "IPC call get_system_doctor_report", 1, &torv)) << dump(log);
  WindowDriver person(display->display(), log, torv);
  ASSERT_TRUE(person.attach());
  auto click = [&](int x, int y) { person.click(x, y); };
  auto type = [&](const std::string& text) { person.type(text); };
  auto pause = &WindowDriver::pause;

  click(550, 350);  // the splash goes away on a click
  screenshot(display->display(), shots / "page-library.png");

  // Accounts: the empty card's "Add Offline Account" opens the dialog, whose field has the focus.
  // The page's mount shows in the log as its one event registration.
  size_t listens = count_lines(log, "IPC call plugin:event|listen");
  click(140, 241);
  ASSERT_TRUE(wait_for(log, "IPC call plugin:event|listen", listens + 1, &torv)) << dump(log);
  pause(300);
  screenshot(display->display(), shots / "page-accounts.png");
  click(792, 432);
  type("Tester_01");
  screenshot(display->display(), shots / "page-accounts-offline-dialog.png");
  person.key("Return");
  ASSERT_TRUE(wait_for(log, "IPC call add_offline_minecraft_account", 1, &torv)) << dump(log);
  ASSERT_TRUE(wait_for(log, "IPC call get_minecraft_accounts", 2, &torv)) << dump(log);
  // The new account list changes the Doctor card's trigger: its fresh report follows the list.
  ASSERT_TRUE(wait_for(log, "IPC call get_system_doctor_report", 2, &torv)) << dump(log);
  pause(1500);
  screenshot(display->display(), shots / "page-accounts-added.png");

  // Instances: from the heading, Tab passes Refresh and lands in the name field (a banner above the
  // card holds no control); Enter creates with the first version and Vanilla.
  click(140, 165);
  ASSERT_TRUE(wait_for(log, "IPC call list_minecraft_versions", 1, &torv)) << dump(log);
  pause(300);
  click(520, 80);
  person.key("Tab");
  person.key("Tab");
  type("Fakeworld Pack");
  person.key("Return");
  ASSERT_TRUE(wait_for(log, "IPC call create_profile", 1, &torv)) << dump(log);
  // The page reloads its list and the rail after the create; a pointer move wakes the painter.
  ASSERT_TRUE(wait_for(log, "IPC call list_profiles", count_lines(log, "IPC call list_profiles") + 1, &torv));
  person.move(700, 650);
  pause(1500);
  screenshot(display->display(), shots / "page-instances.png");

  size_t sources = count_lines(log, "IPC call list_instances");
  click(140, 279);
  ASSERT_TRUE(wait_for(log, "IPC call list_instances", sources + 1, &torv)) << dump(log);
  pause(500);
  screenshot(display->display(), shots / "page-logs.png");
  click(140, 317);
  ASSERT_TRUE(wait_for(log, "IPC call get_disk_usage", 1, &torv)) << dump(log);
  pause(500);
  screenshot(display->display(), shots / "page-settings.png");
  EXPECT_TRUE(torv.running());
  EXPECT_EQ(torv.stop(), 0) << dump(log);

  // The account the page added is stored.
  auto accounts = run_program(built_binary("torv-command").string(), {data.string(), "get_minecraft_accounts"}, {}, 30);
  ASSERT_EQ(accounts.exit_code, 0) << accounts.err;
  EXPECT_NE(accounts.out.find(R"("username":"Tester_01")"), std::string::npos) << accounts.out;
  EXPECT_NE(accounts.out.find(R"("is_offline":true)"), std::string::npos) << accounts.out;
  // So is the instance it created with the first version of the list and no loader.
  auto profiles = run_program(built_binary("torv-command").string(), {data.string(), "list_profiles"}, {}, 30);
  ASSERT_EQ(profiles.exit_code, 0) << profiles.err;
  EXPECT_NE(profiles.out.find(R"("name":"Fakeworld Pack")"), std::string::npos) << profiles.out;
  EXPECT_NE(profiles.out.find(R"("mc_version":"26.1.2")"), std::string::npos) << profiles.out;
}

// A killed `torv` (SIGKILL: no clean-up of its own runs) takes its WebKit processes with it.
// The web process is stopped first, so it cannot notice the closed connection and leave by
// itself: only a signal from the kernel ends it. This process adopts the orphans to reap them.
TEST_F(WindowTest, KilledWindowProcessTakesItsWebProcessesAlong) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  fs::path log = tmp / "torv.log";
  Child torv({built_binary("torv").string()}, env(tmp / "data"), log);
  ASSERT_TRUE(wait_for(log, "Window page loaded: torv-app://localhost/", 1, &torv)) << dump(log);
  std::vector<pid_t> web = children_named(torv.pid(), "WebKitWebProces");
  std::vector<pid_t> all = children_named(torv.pid(), "WebKit");
  ASSERT_FALSE(web.empty()) << dump(log);
  for (pid_t p : web) ::kill(p, SIGSTOP);

  ::kill(torv.pid(), SIGKILL);
  bool gone = all_gone(all);
  for (pid_t p : all) {
    if (!process_gone(p)) ADD_FAILURE() << "WebKit process " << p << " outlived its torv";
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  EXPECT_TRUE(gone);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A fatal signal ends the window process, though the web engine's own handler stands in front of
// ours and calls it; the report waits in the spool for the next start.
TEST_F(WindowTest, FatalSignalEndsTheWindowProcess) {
  fs::path log = tmp / "torv.log";
  // A valid key for a service nobody listens on: the handlers are installed, nothing is sent.
  Child torv({built_binary("torv").string()},
             env(tmp / "data", {"TORV_CRASH_DSN=http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1"}), log);
  ASSERT_TRUE(wait_for(log, "Window page loaded: torv-app://localhost/", 1, &torv)) << dump(log);
  ::kill(torv.pid(), SIGSEGV);
  EXPECT_EQ(torv.end_signal(), SIGSEGV) << dump(log);
  ASSERT_TRUE(fs::is_directory(tmp / "data" / "crash-spool"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "data" / "crash-spool"), fs::directory_iterator()), 1);
}

// A web process that dies takes the page along: the window loads it again and the page reaches
// the core anew. When it keeps dying the window gives up with a line saying why, and the
// program ends with an error status.
TEST_F(WindowTest, DeadWebProcessReloadsThePageThenGivesUp) {
  fs::path log = tmp / "torv.log";
  Child torv({built_binary("torv").string()}, env(tmp / "data"), log);
  ASSERT_TRUE(wait_for(log, "IPC call ", 1, &torv)) << dump(log);

  // Kills the window's web process once the page it serves has loaded (WebKit itself gives up
  // on a web process that dies before it has said hello).
  auto kill_web_process = [&](size_t loads) {
    ASSERT_TRUE(wait_for(log, "Window page loaded: torv-app://localhost/", loads, &torv)) << dump(log);
    std::vector<pid_t> web = children_named(torv.pid(), "WebKitWebProces");
    ASSERT_FALSE(web.empty()) << dump(log);
    for (pid_t p : web) ::kill(p, SIGKILL);
    ASSERT_TRUE(all_gone(web));
  };

  kill_web_process(1);
  ASSERT_TRUE(wait_for(log, "web process crashed; loading the page again", 1, &torv)) << dump(log);
  ASSERT_TRUE(wait_for(log, "Window page loaded: torv-app://localhost/", 2, &torv)) << dump(log);
  size_t calls = count_lines(log, "IPC call ");
  ASSERT_TRUE(wait_for(log, "IPC call ", calls + 1, &torv)) << "the reloaded page reaches the core\n" << dump(log);
  EXPECT_TRUE(torv.running());

  // The page keeps dying: the third end within a minute closes the window. A reload on a loaded
  // machine can take long enough that the first end has left the minute by the third, so the
  // page is killed (each time once it has loaded again) until the window gives up.
  const std::string gives_up = "Window closes: the page's web process ended 3 times within a minute";
  const std::string reloads = "web process crashed; loading the page again";
  for (size_t loads = 2; loads <= 8 && count_lines(log, gives_up) == 0; ++loads) {
    kill_web_process(loads);
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (count_lines(log, reloads) < loads && count_lines(log, gives_up) == 0 && torv.running() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(wait_for(log, gives_up, 1, &torv)) << dump(log);
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (torv.running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(torv.running()) << dump(log);
  EXPECT_EQ(torv.stop(), 1) << dump(log);
  EXPECT_EQ(count_lines(log, "error while running Torv"), 1u) << dump(log);
}

namespace {

// The variables torv-fakeworld prints, from the same fakes started in this process. The release
// feed is left out unless asked for: its "newer build" notice would cover the page's header buttons.
std::vector<std::string> fake_world_variables(const std::vector<torv::fakes::RunningFake>& fakes,
                                              bool release_feed = false) {
  std::vector<std::string> out;
  for (const auto& fake : fakes)
    for (const auto& [name, value] : fake.env)
      if (release_feed || (name != "TORV_RELEASE_BASE_URL" && name != "TORV_UPDATE_PUBKEY"))
        out.push_back(name + "=" + value);
  return out;
}

std::string value_of(const std::vector<std::string>& vars, const std::string& name) {
  for (const auto& kv : vars)
    if (kv.starts_with(name + "=")) return kv.substr(name.size() + 1);
  return {};
}

std::string percent_encoded(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Waits until the file exists (or, with `gone`, until it does not).
bool wait_for_file(const fs::path& p, bool gone = false) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p) != gone) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

// The product window against the fake world's services, driven by a person (xdotool, xclip).
struct FakeWorldWindowTest : WindowTest {
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (find_program("xdotool").empty() || find_program("xclip").empty()) GTEST_SKIP() << "xdotool or xclip missing";
    fakes = torv::fakes::start_fake_world();
    world = fake_world_variables(fakes);
  }
  // Starts `torv` (or another build of the window) on `data` and clicks its splash away.
  ::testing::AssertionResult open_window(const std::string& program = "torv") {
    torv = std::make_unique<Child>(std::vector<std::string>{built_binary(program).string()}, env(data, world), log);
    if (!wait_for(log, "IPC call get_system_doctor_report", 1, torv.get()))
      return ::testing::AssertionFailure() << "the page never called the core\n" << dump(log);
    person = std::make_unique<WindowDriver>(display->display(), log, *torv);
    if (!person->attach()) return ::testing::AssertionFailure() << "no visible window";
    person->click(550, 350);  // the splash goes away on a click
    return ::testing::AssertionSuccess();
  }
  // torv-command against a data folder, with the fake world's variables.
  RunResult command(const fs::path& folder, std::vector<std::string> args) const {
    args.insert(args.begin(), folder.string());
    return run_program(built_binary("torv-command").string(), args, world, 60);
  }
  // Waits until the fake catalogue has been asked a search whose query starts with `words` (as the
  // page encodes them). Typing under load reaches the page a key at a time, each key its own
  // search; a click on the results is safe only once the last one has been sent.
  // On a miss it names the queries the catalogue did get, so a lost keystroke and a search that
  // never left the page read apart.
  testing::AssertionResult wait_for_search(const std::string& words) const {
    auto catalogue = std::find_if(fakes.begin(), fakes.end(), [](const auto& f) { return f.name == "modrinth"; });
    if (catalogue == fakes.end()) return testing::AssertionFailure() << "no fake catalogue";
    auto* fake = static_cast<torv::fakes::FakeModrinth*>(catalogue->handle.get());
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& query : fake->search_queries())
        if (query.starts_with("query=" + words + "&")) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto failure = testing::AssertionFailure() << "no search for \"" << words << "\"; the catalogue got:";
    for (const auto& query : fake->search_queries()) failure << "\n  " << query;
    return failure;
  }
  std::vector<torv::fakes::RunningFake> fakes;
  std::vector<std::string> world;
  fs::path data = tmp / "data";
  fs::path log = tmp / "torv.log";
  std::unique_ptr<Child> torv;
  std::unique_ptr<WindowDriver> person;
};

// The product page against the fake world's services, driven like a person would. A Fabric
// profile's Content tab searches the fake catalogue and installs the mod that needs a library,
// then disables and removes it; a vanilla profile's Play starts the fake game, whose lines the Logs
// page shows; a second start with a link to a web manifest from a site not trusted asks first, and
// "Allow once" installs the experience and starts the game. The account and the two profiles are
// made beforehand with torv-command (the page's own forms have their run above).
TEST_F(FakeWorldWindowTest, ProductPageInstallsModsPlaysAndFollowsAWebExperienceLink) {
  if (!fs::exists(fs::path(TORV_JAVA_FIXTURES_DIR) / "fake-client.jar")) GTEST_SKIP() << "no JDK: fake game not built";
  fs::path shots = output_folder();

  // Vanilla first: profiles never played list newest first, then by name, so "Fabric Mods" leads.
  auto made = command(data, {"add_offline_minecraft_account", R"({"username":"Steve"})", "create_profile",
                             R"({"name":"Vanilla","mcVersion":"torv-fake-1.0","loader":"vanilla"})", "create_profile",
                             R"({"name":"Fabric Mods","mcVersion":"torv-fake-1.0","loader":"fabric"})"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::vector<nlohmann::json> results;
  std::istringstream lines(made.out);
  for (std::string line; std::getline(lines, line);)  // results, between the tool's own log lines
    if (line.starts_with("{")) results.push_back(nlohmann::json::parse(line, nullptr, false));
  ASSERT_EQ(results.size(), 3u) << made.out;
  const fs::path vanilla_dir = results[1].at("game_dir").get<std::string>();
  const fs::path mods = fs::path(results[2].at("game_dir").get<std::string>()) / "mods";
  world.push_back("TORV_WEBVIEW_ACCELERATION=never");  // painted on the CPU, as on a machine without a GPU
  ASSERT_TRUE(open_window());
  WindowDriver& person = *this->person;
  Child& torv = *this->torv;

  // Instances -> "Fabric Mods" -> Content -> Browse Modrinth: the popular list, then a search.
  person.click(140, 165);
  ASSERT_TRUE(wait_for(log, "IPC call list_profiles", 1, &torv)) << dump(log);
  person.click(452, 540);
  person.click(502, 142);
  person.click(510, 202);
  ASSERT_TRUE(wait_for(log, "IPC call search_modrinth_mods", 1, &torv)) << dump(log);
  person.click(690, 325);
  person.type("torv mod");
  person.key("Return");
  ASSERT_TRUE(wait_for_search("torv+mod")) << dump(log);
  person.pause(1000);
  screenshot(display->display(), shots / "page-content-search.png");
  person.click(1000, 427);  // the one hit's Install
  ASSERT_TRUE(person.shows("Installed Torv Mod + 1 required dependency (Torv Lib)"));
  EXPECT_TRUE(fs::exists(mods / "torv-mod-1.0.0.jar"));
  EXPECT_TRUE(fs::exists(mods / "torv-lib-1.1.0.jar"));

  // Installed: the mod's row (second, after its library) is switched off, then removed.
  person.click(376, 202);
  person.click(986, 507);
  ASSERT_TRUE(wait_for_file(mods / "torv-mod-1.0.0.jar.disabled")) << dump(log);
  EXPECT_FALSE(fs::exists(mods / "torv-mod-1.0.0.jar"));
  person.pause(500);
  screenshot(display->display(), shots / "page-content-disabled.png");
  person.click(1025, 507);
  ASSERT_TRUE(wait_for_file(mods / "torv-mod-1.0.0.jar.disabled", true)) << dump(log);
  EXPECT_TRUE(fs::exists(mods / "torv-lib-1.1.0.jar")) << "the library stays";

  // "Vanilla" from the rail, Play: the fake game runs and ends; its lines show on the Logs page.
  person.click(32, 131);
  person.click(880, 63);
  ASSERT_TRUE(wait_for(log, "Launching Minecraft torv-fake-1.0 as Steve (net.torv.fake.FakeClient)", 1, &torv))
      << dump(log);
  ASSERT_TRUE(wait_for(vanilla_dir / "logs" / "latest.log", "Fake client exiting with 0")) << dump(log);
  screenshot(display->display(), shots / "page-instance-played.png");
  // The window readied its toolkit and web engine to paint without OpenGL (its web process was started
  // with the setting); the game it started has its own environment, without either setting.
  const std::vector<pid_t> web = children_named(torv.pid(), "WebKitWebProces");
  ASSERT_FALSE(web.empty()) << dump(log);
  const std::string web_env = read_file(fs::path("/proc") / std::to_string(web.front()) / "environ");
  EXPECT_NE(web_env.find(std::string("\0WEBKIT_DISABLE_DMABUF_RENDERER=1\0", 34)), std::string::npos);
  EXPECT_NE(web_env.find(std::string("\0GDK_GL=disable\0", 16)), std::string::npos);
  auto game = nlohmann::json::parse(read_file(vanilla_dir / "client-record.json"), nullptr, false);
  ASSERT_TRUE(game.is_object() && game.contains("env")) << read_file(vanilla_dir / "client-record.json");
  EXPECT_FALSE(game["env"].contains("GDK_GL"));
  EXPECT_FALSE(game["env"].contains("WEBKIT_DISABLE_DMABUF_RENDERER"));
  EXPECT_TRUE(game["env"].contains("PATH"));
  person.click(140, 279);
  ASSERT_TRUE(person.shows("MC torv-fake-1.0"));  // the list of logs is there before it is clicked
  person.click(690, 175);                         // the instance played last leads the list
  person.click(690, 103);                         // its latest.log
  ASSERT_TRUE(person.shows("Library loaded: torv-fake-library-1"));
  screenshot(display->display(), shots / "page-logs-game.png");

  // A second start hands its link to this window, which asks about the site first.
  const std::string manifest = value_of(world, "TORV_FAKE_WEB_MANIFEST_URL");
  ASSERT_FALSE(manifest.empty());
  auto second = run_program(built_binary("torv").string(), {"torv://experience?manifest=" + percent_encoded(manifest)},
                            env_changes(data), 30);
  EXPECT_EQ(second.exit_code, 0) << second.err << second.out;
  ASSERT_TRUE(wait_for(log, "IPC call preview_web_experience", 1, &torv)) << dump(log);
  ASSERT_TRUE(person.shows("Allow this website to install an experience?"));
  screenshot(display->display(), shots / "page-experience-trust.png");
  person.click(534, 467);  // "Allow once"
  ASSERT_TRUE(person.shows("Minecraft is running. Have fun!"));
  EXPECT_EQ(count_lines(log, "IPC call install_web_experience"), 1u) << dump(log);
  EXPECT_EQ(count_lines(log, "IPC call trust_web_experience_origin"), 0u) << dump(log);
  ASSERT_TRUE(wait_for(log, "Launching Minecraft torv-fake-1.0 as Steve (net.torv.fake.KnotClient)", 1, &torv))
      << dump(log);
  person.click(700, 650);  // away from the text: the selection goes
  screenshot(display->display(), shots / "page-experience-running.png");

  // Both games have ended by themselves before the window goes.
  auto games_ended = [&] {
    size_t ended = 0;
    for (const auto& entry : fs::directory_iterator(data / "profiles"))
      ended += count_lines(entry.path() / ".minecraft" / "logs" / "latest.log", "Fake client exiting with 0");
    return ended;
  };
  for (int i = 0; i < 600 && games_ended() < 2; ++i) WindowDriver::pause(100);
  EXPECT_EQ(games_ended(), 2u);
  EXPECT_EQ(torv.stop(), 0) << dump(log);
  auto trusted = command(data, {"list_trusted_web_origins"});
  ASSERT_EQ(trusted.exit_code, 0) << trusted.err;
  EXPECT_EQ(trusted.out, "[]\n") << "\"Allow once\" trusts nothing";
}

// The Parties page of a developer signed in to the fake platform: a party made on the page, a
// friend found by name and invited from it, and the friend (a second data folder, driven by
// torv-command) accepting the invite, which the page's poll brings in; the party's live connection
// and a chat line through the fake party room.
TEST_F(FakeWorldWindowTest, PartiesPageCreatesAPartyInvitesAFriendAndChats) {
  fs::path friend_data = tmp / "friend";
  ASSERT_EQ(command(friend_data, {"dev_login_quillory", R"({"username":"bob"})"}).exit_code, 0);
  ASSERT_EQ(command(data, {"dev_login_quillory", R"({"username":"alice"})"}).exit_code, 0);
  ASSERT_TRUE(open_window());
  WindowDriver& person = *this->person;
  Child& torv = *this->torv;

  // Parties: "Create your first party", a name, Enter.
  person.click(140, 203);
  ASSERT_TRUE(wait_for(log, "IPC call list_party_invites", 1, &torv)) << dump(log);
  ASSERT_TRUE(person.shows("Start a party"));
  person.click(694, 491);
  // The dialog's name field takes the focus (so the page's text cannot be copied to see it): give
  // a busy machine time to draw it before the keys go out.
  person.pause(1500);
  person.type("Friday Night");
  person.key("Return");
  ASSERT_TRUE(wait_for(log, "IPC call create_party", 1, &torv)) << dump(log);
  ASSERT_TRUE(person.shows("MEMBERS (1/1)"));  // the new party is open, its leader alone and connected

  // Invite: the name finds the friend's handle; pressing the hit invites.
  person.click(913, 227);
  person.type("bob");
  ASSERT_TRUE(wait_for(log, "IPC call search_users", 1, &torv)) << dump(log);
  person.pause(1000);
  screenshot(display->display(), output_folder() / "page-parties-invite.png");
  person.click(733, 396);
  ASSERT_TRUE(wait_for(log, "IPC call invite_to_party", 1, &torv)) << dump(log);

  // The friend sees the invite from "alice" and accepts it; the page's poll shows two members.
  auto invites = command(friend_data, {"list_party_invites"});
  ASSERT_EQ(invites.exit_code, 0) << invites.err;
  auto list = nlohmann::json::parse(invites.out.substr(invites.out.find('[')), nullptr, false);
  ASSERT_TRUE(list.is_array() && list.size() == 1) << invites.out;
  EXPECT_EQ(list[0].value("party_name", ""), "Friday Night");
  EXPECT_EQ(list[0].value("invited_by_handle", ""), "alice");
  const std::string accept = nlohmann::json{{"inviteId", list[0].value("id", "")}}.dump();
  auto accepted = command(friend_data, {"accept_party_invite", accept});
  ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_NE(accepted.out.find(R"("handle":"bob")"), std::string::npos) << accepted.out;
  ASSERT_TRUE(person.shows("Friday Night\n2\n"));

  // The party's live connection: "Connected", and a chat line sent from the page comes back from
  // the fake room into the list (the page shows only what the room sends).
  ASSERT_TRUE(person.shows("Connected"));
  person.click(544, 628);
  person.type("hello from the window");
  person.key("Return");
  ASSERT_TRUE(wait_for(log, "IPC call send_party_chat", 1, &torv)) << dump(log);
  person.click(600, 80);  // the page heading: out of the chat field, so the whole page is copied
  ASSERT_TRUE(person.shows("hello from the window"));
  person.click(700, 650);  // away from the text: the selection goes
  screenshot(display->display(), output_folder() / "page-parties.png");
  EXPECT_EQ(torv.stop(), 0) << dump(log);
}

// The window closes while the game it started keeps printing and the party connection is open:
// the game's output readers and the connection go on reporting events after the window has gone
// (the game runs on; the connection ends with the program, with its last "Stopped" report), and
// the program still ends as asked. The page of torv-window-fixture opens the connection and plays
// the profile through its script; the fake game prints a line every 20 ms until nobody reads it.
TEST_F(FakeWorldWindowTest, ClosesWhileItsGamePrintsAndThePartyConnectionIsOpen) {
  if (!fs::exists(fs::path(TORV_JAVA_FIXTURES_DIR) / "fake-client.jar")) GTEST_SKIP() << "no JDK: fake game not built";
  auto made = command(data, {"dev_login_quillory", R"({"username":"alice"})", "add_offline_minecraft_account",
                             R"({"username":"Steve"})", "create_profile",
                             R"({"name":"Chatty","mcVersion":"torv-fake-1.0","loader":"vanilla"})"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto profile = nlohmann::json::parse(made.out.substr(made.out.rfind("\n{") + 1), nullptr, false);
  ASSERT_TRUE(profile.is_object() && profile.contains("id")) << made.out;
  const fs::path game_log = fs::path(profile.at("game_dir").get<std::string>()) / "logs" / "latest.log";
  const nlohmann::json script = {{"listen", {"party-realtime", "launch-log"}},
                                 {"calls",
                                  {{{"cmd", "start_party_realtime"}, {"args", {{"partyId", "p1"}}}},
                                   {{"cmd", "play_profile"}, {"args", {{"profileId", profile.at("id")}}}}}}};
  world.push_back("TORV_FIXTURE_SCRIPT=" + script.dump());
  world.push_back("TORV_FAKE_MODE=chatter:20");
  Child window({built_binary("torv-window-fixture").string()}, env(data, world), log);

  ASSERT_TRUE(wait_for(log, "PAGE: called play_profile ", 1, &window)) << dump(log);
  ASSERT_TRUE(wait_for(log, "party WS: connected to ", 1, &window)) << dump(log);
  // Both reach the page while the window stands, and the game is well into its talk.
  ASSERT_TRUE(wait_for(log, "PAGE: heard party-realtime", 1, &window)) << dump(log);
  ASSERT_TRUE(wait_for(log, "PAGE: heard launch-log", 1, &window)) << dump(log);
  ASSERT_TRUE(wait_for(game_log, "chatter line 10", 1, &window)) << dump(log);
  const std::vector<pid_t> game = children_named(window.pid(), "java");
  ASSERT_EQ(game.size(), 1u) << dump(log);

  EXPECT_EQ(window.stop(), 0) << dump(log);
  EXPECT_EQ(count_lines(log, "party WS: stopped (local)"), 1u) << dump(log);
  EXPECT_EQ(count_lines(log, "runtime error:"), 0u) << dump(log);
  EXPECT_EQ(count_lines(log, "ERROR: AddressSanitizer"), 0u) << dump(log);
  // With nobody reading it any more, the game stops talking and ends by itself.
  EXPECT_TRUE(all_gone(game));
  for (pid_t p : game)
    if (!process_gone(p)) ::kill(p, SIGKILL);
}

namespace {

// The rest of the last line torv-window-probe's page reported that starts with `what`, empty when it
// reported none.
std::string page_report(const fs::path& log, const std::string& what) {
  const std::string prefix = "PAGE: " + what;
  std::string last;
  for (const auto& line : lines_of(log))
    if (auto at = line.find(prefix); at != std::string::npos) last = line.substr(at + prefix.size());
  return last;
}

// The last report of one of the page's surfaces ("rgb(20, 20, 20) render=direct").
std::string surface_report(const fs::path& log, const std::string& surface) {
  return page_report(log, "surface " + surface + " ");
}

// Whether a computed CSS colour ("rgb(…)" or "rgba(…, alpha)") covers what lies beneath it.
bool opaque(const std::string& colour) {
  if (colour.starts_with("rgb(")) return true;
  float r = 0, g = 0, b = 0, alpha = 0;
  return std::sscanf(colour.c_str(), "rgba(%f, %f, %f, %f)", &r, &g, &b, &alpha) == 4 && alpha >= 1.0f;
}

}  // namespace

// The window painted without compositing (what a machine without a GPU does by itself), where the
// backdrop blurs are not drawn: at 800x600, the assistant's panel open and the update offer showing
// over the Library and the Parties page, both surfaces are opaque, so the page beneath does not show
// through their text. torv-window-probe is this program with a script that reports what the page
// computed for them.
TEST_F(FakeWorldWindowTest, FloatingSurfacesAreOpaqueWhenPaintedDirectly) {
  fs::path shots = output_folder();
  world = fake_world_variables(fakes, /*release_feed=*/true);
  world.push_back("TORV_WEBVIEW_ACCELERATION=never");
  auto made =
      command(data, {"dev_login_quillory", R"({"username":"alice"})", "create_party", R"({"name":"Friday Night"})"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_TRUE(open_window("torv-window-probe"));
  WindowDriver& person = *this->person;
  Child& torv = *this->torv;
  person.resize(800, 600);

  // The offer of the fake feed's newer build, then the panel from the tab at the window's edge.
  ASSERT_TRUE(wait_for(log, "PAGE: surface update-toast ", 1, &torv)) << dump(log);
  person.click(782, 544);
  ASSERT_TRUE(wait_for(log, "PAGE: surface assistant ", 1, &torv)) << dump(log);
  person.pause(1000);
  screenshot(display->display(), shots / "window-800x600-library.png", person.window());

  person.click(140, 203);  // Parties: the party made beforehand, under the panel
  ASSERT_TRUE(person.shows("Friday Night"));
  person.click(350, 80);  // the heading, away from the panel: the selection goes
  person.pause(1000);
  screenshot(display->display(), shots / "window-800x600-parties.png", person.window());
  for (const char* surface : {"update-toast", "assistant"}) {
    std::string seen = surface_report(log, surface);
    EXPECT_TRUE(seen.ends_with(" render=direct")) << surface << ": " << seen;
    EXPECT_TRUE(opaque(seen.substr(0, seen.find(" render=")))) << surface << " lets the page show through: " << seen;
  }

  // The page itself at that size, once the tab (now beside the panel) has closed it.
  person.click(402, 544);
  ASSERT_TRUE(wait_for(log, "PAGE: surface assistant gone", 1, &torv)) << dump(log);
  person.pause(500);
  screenshot(display->display(), shots / "window-800x600-parties-closed.png", person.window());
  EXPECT_EQ(torv.stop(), 0) << dump(log);
}

namespace {

// The game client among the window's children (the test server is a java process too).
pid_t fake_client_of(pid_t window) {
  for (pid_t pid : children_named(window, "java")) {
    std::string cmdline = read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
    if (cmdline.find("FakeClient") != std::string::npos) return pid;
  }
  return -1;
}

}  // namespace

// The window at its smallest size (800x500), in each render mode, as a person meets what used to
// hide there: a test run's server console docked under the sidebar (which scrolls to its Doctor
// card and account), the crash dialog with its captured log open, and a catalogue hit's details
// over the whole window. Each is kept at 800x500 and at the default 1100x700. The dialogs are
// driven from the keyboard: Tab reaches the log's toggle and Escape closes them.
struct SmallWindowTest : FakeWorldWindowTest, ::testing::WithParamInterface<std::string> {};

TEST_P(SmallWindowTest, KeepsDialogsTheConsoleAndTheSidebarInReach) {
  if (!fs::exists(fs::path(TORV_JAVA_FIXTURES_DIR) / "fake-client.jar")) GTEST_SKIP() << "no JDK: fake game not built";
  const std::string mode = GetParam();
  const fs::path shots = output_folder();
  auto made = command(data, {"dev_login_quillory", R"({"username":"alice"})", "add_offline_minecraft_account",
                             R"({"username":"Steve"})", "create_profile",
                             R"({"name":"Fabric Mods","mcVersion":"torv-fake-1.0","loader":"fabric"})"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  world.push_back("TORV_WEBVIEW_ACCELERATION=" + mode);
  world.push_back("TORV_FAKE_MODE=hang");  // the game runs until something ends it
  ASSERT_TRUE(open_window());
  WindowDriver& person = *this->person;
  Child& torv = *this->torv;
  // Reading the page selects all its text; a click on a point that does nothing clears it again.
  auto shot = [&](const std::string& what, int width, int height) {
    person.resize(width, height);
    screenshot(display->display(), shots / fmt::format("window-{}x{}-{}-{}.png", width, height, what, mode),
               person.window());
  };

  // The Library's Paper plugin: its test server's console docks under the page and the sidebar.
  ASSERT_TRUE(person.shows("Paper Plugin"));
  person.click(694, 510);  // its "Test Plugin"
  ASSERT_TRUE(wait_for(log, "IPC call play_mod", 1, &torv)) << dump(log);
  ASSERT_TRUE(person.shows("Paper Plugin\nRUNNING")) << dump(log);  // the console's head
  person.click(700, 650);                                           // the console's lines
  shot("console", 1100, 700);
  shot("console", 800, 500);
  person.wheel_down(170, 150, 10);  // the sidebar scrolls to its Doctor card, account and footer
  ASSERT_TRUE(person.shows("SIGNED IN"));
  person.click(400, 400);
  screenshot(display->display(), shots / fmt::format("window-800x500-console-sidebar-{}.png", mode), person.window());

  // The game dies: the crash dialog; Tab past its close button and note field reaches the log.
  const pid_t client = fake_client_of(torv.pid());
  ASSERT_GT(client, 0) << dump(log);
  ASSERT_EQ(::kill(client, SIGKILL), 0);
  ASSERT_TRUE(person.shows("Paper Plugin crashed")) << dump(log);
  for (int i = 0; i < 3; ++i) person.key("Tab");
  person.key("Return");
  ASSERT_TRUE(person.shows("Captured log"));
  person.click(40, 480);  // the dim layer beside the dialog
  person.pause(500);
  shot("crash-log", 800, 500);
  shot("crash-log", 1100, 700);
  person.key("Escape");
  person.pause(500);
  EXPECT_EQ(person.text().find("Paper Plugin crashed"), std::string::npos) << "Escape closes the dialog";

  // A catalogue hit's details, over the whole window.
  person.click(32, 84);    // the profile in the rail
  person.click(491, 142);  // Content
  person.click(503, 205);  // Browse Modrinth
  ASSERT_TRUE(wait_for(log, "IPC call search_modrinth_mods", 1, &torv)) << dump(log);
  ASSERT_TRUE(person.shows("Fabric API"));
  person.click(680, 428);  // the first hit's name
  ASSERT_TRUE(person.shows("FOLLOWS"));
  person.click(550, 365);  // the description, inside the dialog
  person.pause(500);
  shot("mod-details", 1100, 700);
  shot("mod-details", 800, 500);
  person.key("Escape");
  person.pause(500);
  EXPECT_EQ(person.text().find("FOLLOWS"), std::string::npos) << "Escape closes the dialog";
  EXPECT_EQ(torv.stop(), 0) << dump(log);
}

INSTANTIATE_TEST_SUITE_P(RenderModes, SmallWindowTest, ::testing::Values("never", "always"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The crash dialog of a test run whose game crashes by itself (with an exception summary), met in the
// smallest window (800x500) in each render mode and driven from the keyboard as WebKitGTK delivers it;
// the page's probe reports where the focus went and whether the title and buttons lie in the window.
// The first Tab reaches the close button with its ring; Shift+Tab from there (this engine reports its
// key as "Unidentified") goes round to the send button and Tab back round to the close button; then
// Tab goes past the note and the log's toggle to the open log, and on to "Not now". Shift+Tab from the
// log back to the note, and Tab to the log in the larger window, show each control wholly in the
// scrolling body with its ring (and the note's label). The box never scrolls sideways. A send the
// platform refuses (503) leaves the focus on the send button.
struct CrashDialogWindowTest : FakeWorldWindowTest, ::testing::WithParamInterface<std::string> {};

TEST_P(CrashDialogWindowTest, KeepsItsTitleAndButtonsInTheWindowAndGoesRoundBothWays) {
  if (!fs::exists(fs::path(TORV_JAVA_FIXTURES_DIR) / "fake-client.jar")) GTEST_SKIP() << "no JDK: fake game not built";
  const std::string mode = GetParam();
  const fs::path shots = output_folder();
  auto made = command(data, {"dev_login_quillory", R"({"username":"alice"})", "add_offline_minecraft_account",
                             R"({"username":"Steve"})"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  world.push_back("TORV_WEBVIEW_ACCELERATION=" + mode);
  world.push_back("TORV_FAKE_MODE=crash");
  auto platform = std::find_if(fakes.begin(), fakes.end(), [](const auto& f) { return f.name == "platform"; });
  ASSERT_NE(platform, fakes.end());
  // The refusal waits until the page has drawn the request running (its send button reads "Sending..."),
  // so the button has been disabled, and has lost the focus, before the answer comes.
  torv::fakes::ScriptedReply busy{503, R"({"error":"busy"})", "application/json", {}};
  busy.before = [this] { wait_for(log, "PAGE: crash-dialog 800x500 title=in not-now=in send=missing"); };
  platform->server->script("POST", R"(^/api/torv/mods/[^/]+/iterate$)", busy);
  ASSERT_TRUE(open_window("torv-window-probe"));
  WindowDriver& person = *this->person;
  Child& torv = *this->torv;
  auto shot = [&](const std::string& what, int width, int height) {
    person.resize(width, height);
    screenshot(display->display(), shots / fmt::format("window-{}x{}-{}-{}.png", width, height, what, mode),
               person.window());
  };
  // Presses a key and waits for the focus report it leads to (its `nth` time in the log).
  auto press = [&](const std::string& key, const std::string& focus, size_t nth = 1) {
    person.key(key);
    return wait_for(log, "PAGE: focus " + focus, nth, &torv);
  };
  // The Paper plugin's test run, from the Library at 1100x700; its game crashes and the dialog opens
  // over the 800x500 window.
  auto crash = [&]() -> ::testing::AssertionResult {
    person.resize(1100, 700);
    if (auto card = person.shows("Paper Plugin"); !card) return card;
    person.click(694, 510);  // its "Test Plugin"
    if (!wait_for(log, "IPC call play_mod", 1, &torv)) return ::testing::AssertionFailure() << dump(log);
    if (auto seen = person.shows("Paper Plugin crashed"); !seen) return seen;
    person.resize(800, 500);
    // Keys go to the window under the pointer (no window manager here): the pointer rests on the dim
    // layer, inside the window at both sizes.
    person.move(10, 490);
    return person.shows("IllegalStateException");  // the fake game's crash has its summary
  };

  ASSERT_TRUE(crash());
  ASSERT_TRUE(press("Tab", "Dismiss ring")) << "the first Tab shows no ring on the close button\n" << dump(log);
  person.pause(1000);  // painted by now in either mode
  screenshot(display->display(), shots / fmt::format("window-800x500-crash-first-tab-{}.png", mode), person.window());
  EXPECT_TRUE(press("shift+Tab", "Send to Buildloft")) << "Shift+Tab from the first control does not reach the last\n"
                                                       << dump(log);
  shot("crash-shift-tab", 800, 500);
  ASSERT_TRUE(press("Tab", "Dismiss", 2)) << "Tab from the last control goes round to the first\n" << dump(log);
  ASSERT_TRUE(press("Tab", "TEXTAREA")) << dump(log);
  ASSERT_TRUE(press("Tab", "crash-log-toggle")) << dump(log);
  person.key("Return");
  ASSERT_TRUE(person.shows("Game crashed! Crash report saved to"));  // the captured lines
  EXPECT_TRUE(press("Tab", "crash-log ring")) << "the log box is no Tab stop\n" << dump(log);
  // Waits for the probe's look at the control that took the focus `nth` time in this window size.
  auto seen_whole = [&](const std::string& view, size_t nth) {
    wait_for(log, "PAGE: view " + view, nth, &torv);
    return page_report(log, "view ");
  };
  EXPECT_EQ(seen_whole("800x500 crash-log ring", 1), "800x500 crash-log ring whole") << dump(log);
  ASSERT_TRUE(press("shift+Tab", "crash-log-toggle", 2)) << dump(log);
  ASSERT_TRUE(press("shift+Tab", "TEXTAREA", 2)) << dump(log);
  EXPECT_EQ(seen_whole("800x500 TEXTAREA", 2), "800x500 TEXTAREA ring whole") << dump(log);
  shot("crash-note-back", 800, 500);
  ASSERT_TRUE(press("Tab", "crash-log-toggle", 3)) << dump(log);
  ASSERT_TRUE(press("Tab", "crash-log ring", 2)) << dump(log);
  shot("crash-log-focused", 800, 500);
  EXPECT_EQ(page_report(log, "crash-dialog "), "800x500 title=in not-now=in send=in width=fits") << dump(log);
  shot("crash-log-focused", 1100, 700);
  ASSERT_TRUE(wait_for(log, "PAGE: crash-dialog 1100x700 ", 1, &torv)) << dump(log);
  EXPECT_EQ(page_report(log, "crash-dialog "), "1100x700 title=in not-now=in send=in width=fits") << dump(log);
  ASSERT_TRUE(press("shift+Tab", "crash-log-toggle", 4)) << dump(log);
  ASSERT_TRUE(press("Tab", "crash-log ring", 3)) << dump(log);
  EXPECT_EQ(seen_whole("1100x700 crash-log ring", 1), "1100x700 crash-log ring whole") << dump(log);
  person.resize(800, 500);
  ASSERT_TRUE(press("Tab", "Not now")) << dump(log);

  // The platform refuses the report: the dialog says so, and the send button, disabled while the
  // request ran, has the focus back with its ring.
  const std::string send_ringed = "Send to Buildloft ring";
  const size_t rings = count_lines(log, "PAGE: focus " + send_ringed);
  ASSERT_TRUE(press("Tab", send_ringed, rings + 1)) << dump(log);
  const std::string drawn = "PAGE: crash-dialog 800x500 title=in not-now=in send=in width=";
  const size_t drawn_before = count_lines(log, drawn);
  person.key("Return");
  ASSERT_TRUE(wait_for(log, "send=missing", 1, &torv)) << dump(log);
  // Drawn again with the error (the probe reports the focus first, in the same look).
  ASSERT_TRUE(wait_for(log, drawn, drawn_before + 1, &torv)) << dump(log);
  EXPECT_EQ(page_report(log, "active "), send_ringed) << "the focus did not come back to the send button\n"
                                                      << dump(log);
  shot("crash-failed-send", 800, 500);
  shot("crash-failed-send", 1100, 700);
  person.resize(800, 500);
  ASSERT_TRUE(person.shows("503 Service Unavailable"));
  ASSERT_TRUE(press("shift+Tab", "Not now", 2)) << dump(log);
  person.key("Return");
  EXPECT_TRUE(person.hides("Paper Plugin crashed")) << dump(log);
  EXPECT_EQ(torv.stop(), 0) << dump(log);
}

INSTANTIATE_TEST_SUITE_P(RenderModes, CrashDialogWindowTest, ::testing::Values("never", "always"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
