// A small coverage-guided fuzzing driver for the LLVMFuzzerTestOneInput targets in this folder.
//
//   fuzz_<target> [options] DIR...     load the corpus folders, then mutate and run
//   fuzz_<target> FILE...              run each file once (reproduce a finding)
// A target may define LLVMFuzzerInitialize for set-up that must not count against -timeout.
// Options: -seconds=N (default 60), -runs=N, -max_len=N (default 4096), -dict=FILE,
//          -out=DIR (new inputs are saved there), -findings=DIR (default fuzz/findings),
//          -timeout=N (seconds of processor time one input may take, default 10), -seed=N.
// The hang guard counts the processor time of the thread that runs the inputs, so a machine busy
// with other work does not make a slow start of an input a finding; an input that waits rather
// than computes is caught when it stays 30 times that long on the clock.
//
// Coverage comes from -fsanitize-coverage=trace-pc: every instrumented block calls
// __sanitizer_cov_trace_pc, which hashes its return address into a point map (points hit, the
// figure reported) and an edge map of (previous point, point) pairs with AFL-style hit-count
// buckets. An input that sets a new bucket joins the corpus.
//
// A fault ends the process (ASan and UBSan are fatal, and so is abort()); before it does, the
// input that caused it is written to <findings>/<target>-<hash>.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional: one-time set-up of a target, run before any input is timed.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

constexpr size_t kPointMapSize = 1 << 20;
constexpr size_t kEdgeMapSize = 1 << 16;

uint8_t g_points[kPointMapSize];  // ever hit
uint8_t g_edges[kEdgeMapSize];    // this run's hit counts
uint8_t g_seen[kEdgeMapSize];     // buckets seen in any run
thread_local uint32_t t_prev = 0;

// The input being run, for the crash paths; they may only use async-signal-safe calls.
const uint8_t* g_current = nullptr;
size_t g_current_size = 0;
char g_finding_prefix[512];
std::atomic<int64_t> g_run_started_ms{0};
std::atomic<int64_t> g_run_started_cpu_ms{0};
clockid_t g_run_clock = CLOCK_THREAD_CPUTIME_ID;  // the processor clock of the thread that runs inputs
constexpr int64_t kWallFactor = 30;

uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
  return h;
}

// Writes the current input to <prefix><16 hex digits> using only async-signal-safe calls.
void write_finding(const char* kind) {
  if (!g_current) return;
  char path[600];
  size_t n = strlen(g_finding_prefix);
  memcpy(path, g_finding_prefix, n);
  uint64_t h = fnv1a(g_current, g_current_size);
  for (int i = 15; i >= 0; --i, h >>= 4) path[n + i] = "0123456789abcdef"[h & 15];
  path[n + 16] = 0;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    size_t off = 0;
    while (off < g_current_size) {
      ssize_t w = write(fd, g_current + off, g_current_size - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    close(fd);
  }
  const char* parts[] = {"\n== fuzz: ", kind, "; input written to ", path, "\n"};
  for (const char* p : parts) (void)!write(2, p, strlen(p));
  g_current = nullptr;
}

void on_death() { write_finding("fault"); }

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t cpu_ms() {
  timespec ts{};
  clock_gettime(g_run_clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One bit per hit-count class (1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+).
uint8_t bucket(uint8_t count) {
  if (count <= 2) return count;
  if (count == 3) return 4;
  if (count <= 7) return 8;
  if (count <= 15) return 16;
  if (count <= 31) return 32;
  if (count <= 127) return 64;
  return 128;
}

size_t count_nonzero(const uint8_t* map, size_t size) {
  size_t n = 0;
  for (size_t i = 0; i < size; ++i) n += map[i] != 0;
  return n;
}

using Bytes = std::vector<uint8_t>;

struct Options {
  double seconds = 60;
  uint64_t runs = 0;  // 0: no bound
  size_t max_len = 4096;
  int timeout = 10;
  uint64_t seed = 0;
  std::string dict, out, findings = "fuzz/findings";
  std::vector<std::string> dirs, files;
};

bool read_file(const std::string& path, Bytes& out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

void write_file(const std::string& path, const Bytes& data) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
}

// Dictionary lines as libFuzzer writes them: `name="text"` or `"text"`, with \\, \" and \xNN.
std::vector<Bytes> load_dict(const std::string& path) {
  std::vector<Bytes> tokens;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return tokens;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    char* q = strchr(line, '"');
    if (!q || line[0] == '#') continue;
    Bytes t;
    for (char* p = q + 1; *p && *p != '"'; ++p) {
      if (*p == '\\' && p[1] == 'x' && p[2] && p[3]) {
        char hex[3] = {p[2], p[3], 0};
        t.push_back(static_cast<uint8_t>(strtoul(hex, nullptr, 16)));
        p += 3;
      } else if (*p == '\\' && p[1]) {
        t.push_back(static_cast<uint8_t>(*++p));
      } else {
        t.push_back(static_cast<uint8_t>(*p));
      }
    }
    if (!t.empty()) tokens.push_back(std::move(t));
  }
  fclose(f);
  return tokens;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(d);
  }
  return files;
}

class Fuzzer {
 public:
  Fuzzer(Options o) : o_(std::move(o)), rng_(o_.seed ? o_.seed : std::random_device{}()), started_ms_(now_ms()) {}

  // Runs one input; true when it reached a new edge bucket.
  bool run(const Bytes& input) {
    memset(g_edges, 0, sizeof g_edges);
    t_prev = 0;
    g_current = input.data();
    g_current_size = input.size();
    g_run_started_cpu_ms = cpu_ms();
    g_run_started_ms = now_ms();
    LLVMFuzzerTestOneInput(input.data(), input.size());
    g_run_started_ms = 0;
    g_current = nullptr;
    ++runs_;
    bool fresh = false;
    for (size_t i = 0; i < kEdgeMapSize; ++i) {
      if (!g_edges[i]) continue;
      uint8_t b = bucket(g_edges[i]);
      if (!(g_seen[i] & b)) {
        g_seen[i] |= b;
        fresh = true;
      }
    }
    return fresh;
  }

  void keep(const Bytes& input) {
    corpus_.push_back(input);
    if (!o_.out.empty()) {
      char name[32];
      snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(fnv1a(input.data(), input.size())));
      write_file(o_.out + name, input);
    }
  }

  int fuzz(const std::vector<Bytes>& seeds) {
    for (const Bytes& s : seeds)
      if (run(s) || corpus_.empty()) keep(s);
    if (corpus_.empty()) keep(Bytes{});
    report("seeds");
    const int64_t start = now_ms(), end = start + static_cast<int64_t>(o_.seconds * 1000);
    int64_t next_report = start + 10000;
    while ((o_.runs == 0 || runs_ < o_.runs) && now_ms() < end) {
      Bytes input = corpus_[pick(corpus_.size())];
      int stack = 1 + static_cast<int>(pick(4));
      for (int i = 0; i < stack; ++i) mutate(input);
      if (run(input)) keep(input);
      if ((runs_ & 255) == 0 && now_ms() >= next_report) {
        report("pulse");
        next_report += 10000;
      }
    }
    report("done");
    return 0;
  }

  void report(const char* what) {
    fprintf(stderr, "#%llu %s: points %zu, edges %zu, corpus %zu, %.0f s\n", static_cast<unsigned long long>(runs_),
            what, count_nonzero(g_points, kPointMapSize), count_nonzero(g_seen, kEdgeMapSize), corpus_.size(),
            static_cast<double>(now_ms() - started_ms_) / 1000);
  }

  std::vector<Bytes> dict;

 private:
  size_t pick(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }

  void mutate(Bytes& b) {
    static const uint8_t kInteresting[] = {0,   1,   0x7f, 0x80, 0xff, 0xfe, '0', '9', '"', '\\', '/',
                                           '.', '{', '}',  '[',  ']',  ':',  ',', '-', '%', '\n', ' '};
    switch (pick(b.empty() ? 1 : 10)) {
      case 0: {  // insert a few random or interesting bytes
        size_t at = pick(b.size() + 1), n = 1 + pick(4);
        for (size_t i = 0; i < n; ++i)
          b.insert(b.begin() + static_cast<long>(at),
                   pick(2) ? static_cast<uint8_t>(pick(256)) : kInteresting[pick(sizeof kInteresting)]);
        break;
      }
      case 1:  // flip a bit
        b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 2:  // set a byte
        b[pick(b.size())] = pick(2) ? static_cast<uint8_t>(pick(256)) : kInteresting[pick(sizeof kInteresting)];
        break;
      case 3: {  // delete a range
        size_t at = pick(b.size()), n = 1 + pick(std::min<size_t>(b.size() - at, 16));
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        break;
      }
      case 4: {  // duplicate a range somewhere else
        size_t from = pick(b.size()), n = 1 + pick(std::min<size_t>(b.size() - from, 32));
        Bytes piece(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
        b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), piece.begin(), piece.end());
        break;
      }
      case 5: {  // add to a byte
        uint8_t& c = b[pick(b.size())];
        c = static_cast<uint8_t>(c + static_cast<int>(pick(33)) - 16);
        break;
      }
      case 6:
      case 7: {  // a dictionary token, inserted or over the bytes there
        if (dict.empty()) return mutate(b);
        const Bytes& t = dict[pick(dict.size())];
        size_t at = pick(b.size() + 1);
        if (pick(2) || at + t.size() > b.size())
          b.insert(b.begin() + static_cast<long>(at), t.begin(), t.end());
        else
          std::copy(t.begin(), t.end(), b.begin() + static_cast<long>(at));
        break;
      }
      case 8: {  // splice: our head with another entry's tail
        const Bytes& other = corpus_[pick(corpus_.size())];
        if (other.empty()) return;
        size_t cut = pick(b.size() + 1), from = pick(other.size());
        b.resize(cut);
        b.insert(b.end(), other.begin() + static_cast<long>(from), other.end());
        break;
      }
      default: {  // swap two bytes
        std::swap(b[pick(b.size())], b[pick(b.size())]);
        break;
      }
    }
    if (b.size() > o_.max_len) b.resize(o_.max_len);
  }

  Options o_;
  std::mt19937_64 rng_;
  int64_t started_ms_;
  std::vector<Bytes> corpus_;
  uint64_t runs_ = 0;
};

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address)) void __sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint32_t h = static_cast<uint32_t>((pc * 0x9E3779B97F4A7C15ULL) >> 40);  // 24 bits
  g_points[h & (kPointMapSize - 1)] = 1;
  uint32_t e = (h ^ t_prev) & (kEdgeMapSize - 1);
  if (g_edges[e] != 255) ++g_edges[e];
  t_prev = h >> 1;
}

// Leaks would be reported at exit with no input to blame. abort() (a failed check) is reported
// with its stack like any other fault and then reaches the death callback.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0:handle_abort=1:handle_sigfpe=1:handle_sigbus=1:malloc_limit_mb=4096";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto val = [&](const char* name) -> const char* {
      size_t n = strlen(name);
      return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = val("-seconds="))
      o.seconds = atof(v);
    else if (const char* v = val("-runs="))
      o.runs = strtoull(v, nullptr, 10);
    else if (const char* v = val("-max_len="))
      o.max_len = strtoull(v, nullptr, 10);
    else if (const char* v = val("-timeout="))
      o.timeout = atoi(v);
    else if (const char* v = val("-seed="))
      o.seed = strtoull(v, nullptr, 10);
    else if (const char* v = val("-dict="))
      o.dict = v;
    else if (const char* v = val("-out="))
      o.out = v;
    else if (const char* v = val("-findings="))
      o.findings = v;
    else if (a[0] == '-') {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    } else {
      struct stat st;
      if (stat(a.c_str(), &st) != 0) {
        fprintf(stderr, "no such file or folder: %s\n", a.c_str());
        return 2;
      }
      (S_ISDIR(st.st_mode) ? o.dirs : o.files).push_back(a);
    }
  }

  std::string target = argv[0];
  target = target.substr(target.find_last_of('/') + 1);
  if (target.rfind("fuzz_", 0) == 0) target = target.substr(5);
  mkdir(o.findings.c_str(), 0755);
  if (!o.out.empty()) mkdir(o.out.c_str(), 0755);
  snprintf(g_finding_prefix, sizeof g_finding_prefix, "%s/%s-", o.findings.c_str(), target.c_str());
  // ASan handles SIGSEGV, SIGBUS, SIGFPE and (with handle_abort) SIGABRT itself: it prints the
  // stack, then the death callback saves the input.
  __sanitizer_set_death_callback(on_death);

  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  pthread_getcpuclockid(pthread_self(), &g_run_clock);

  // A hung input is a finding too: the watchdog saves it and ends the process.
  std::thread([timeout = o.timeout] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const int64_t started = g_run_started_ms;
      if (!started) continue;
      const int64_t limit = timeout * 1000LL;
      if (cpu_ms() - g_run_started_cpu_ms > limit || now_ms() - started > limit * kWallFactor) {
        write_finding("timeout");
        _exit(3);
      }
    }
  }).detach();

  Fuzzer fuzzer(o);
  if (!o.files.empty()) {  // reproduce
    for (const std::string& f : o.files) {
      Bytes input;
      read_file(f, input);
      fprintf(stderr, "running %s (%zu bytes)\n", f.c_str(), input.size());
      const int64_t cpu = cpu_ms();
      fuzzer.run(input);
      fprintf(stderr, "  %lld ms of processor time\n", static_cast<long long>(cpu_ms() - cpu));
    }
    fprintf(stderr, "no fault\n");
    return 0;
  }
  fuzzer.dict = load_dict(o.dict);
  std::vector<Bytes> seeds;
  for (const std::string& d : o.dirs)
    for (const std::string& f : list_dir(d)) {
      Bytes input;
      if (read_file(f, input)) {
        if (input.size() > o.max_len) input.resize(o.max_len);
        seeds.push_back(std::move(input));
      }
    }
  fprintf(stderr, "fuzz_%s: %zu seed inputs, %zu dictionary tokens, %.0f s\n", target.c_str(), seeds.size(),
          fuzzer.dict.size(), o.seconds);
  return fuzzer.fuzz(seeds);
}
