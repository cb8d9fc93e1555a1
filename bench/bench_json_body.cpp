// Cost of reading a large request body into a record: wall time and peak memory growth, for a
// record that names one small member next to a large member it ignores, and for a record that
// reads the large member (a vector of records). Each is measured reading straight from the
// text and, for comparison, by parsing a whole tree first and reading the tree.
//
//   bench_json_body [body_megabytes=15]
//
// Every case runs in a child process of its own, so one case's freed memory cannot hide the
// next one's peak; the peak is VmHWM after resetting it through /proc/self/clear_refs.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/json/read.hpp"

using namespace torv;
using Clock = std::chrono::steady_clock;

namespace {

struct NamedOnly {
  std::string name;
};
TORV_JSON_RECORD(NamedOnly, name)

struct Entry {
  std::uint64_t id = 0;
  std::string label;
  std::vector<std::string> tags;
  double score = 0;
  std::optional<std::string> blob;
};
TORV_JSON_RECORD(Entry, id, label, tags, score, blob)

struct WithEntries {
  std::string name;
  std::vector<Entry> payload;
};
TORV_JSON_RECORD(WithEntries, name, payload)

// {"name":"bench","payload":[{"id":0,"label":"...","tags":[...],"score":0.5,"nested":{...}}, ...]}
// with a long string in every hundredth element, until the body reaches `target` bytes.
std::string make_body(std::size_t target) {
  std::string body;
  body.reserve(target + 64 * 1024);
  body += R"({"name":"bench","payload":[)";
  const std::string label(180, 'l');
  const std::string blob(20000, 'b');
  for (std::size_t i = 0; body.size() < target; ++i) {
    if (i) body += ',';
    body += R"({"id":)" + std::to_string(i) + R"(,"label":")" + label +
            R"(","tags":["alpha","beta","gamma"],"score":)" + std::to_string(i) +
            R"(.5,"nested":{"ok":true,"v":null,"deep":[[1,2],[3,4]]})";
    if (i % 100 == 99) body += R"(,"blob":")" + blob + '"';
    body += '}';
  }
  body += "]}";
  return body;
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::size_t n = std::string(field).size();
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

template <class Read>
void measure(const char* label, std::size_t body_bytes, Read read) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::string body = make_body(body_bytes);
    body.shrink_to_fit();
    // Building the body left freed blocks resident; returned now, the read cannot reuse them
    // unseen and every byte it needs shows in the peak.
    malloc_trim(0);
    long before = status_kb("VmRSS:");
    bool reset = reset_peak();
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    std::string outcome = read(body);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = cpu_seconds() - cpu_start;
    long peak = status_kb("VmHWM:");
    double growth_mb = (peak - before) / 1024.0;
    double body_mb = body.size() / (1024.0 * 1024.0);
    std::printf("%-46s %6.3f s (cpu %6.3f s)  peak growth %7.1f MB (%5.2fx body)  %s%s\n", label, seconds, cpu,
                growth_mb, growth_mb / body_mb, outcome.c_str(),
                reset ? "" : "  [peak not reset: figure includes setup]");
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

template <class T>
std::string outcome(const json::ReadResult<T>& r, std::size_t items) {
  if (!r) return "error: " + r.error().text();
  return "ok, " + std::to_string(items) + " entries";
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 15;
  std::size_t bytes = static_cast<std::size_t>(megabytes * 1024 * 1024);
  std::string sample = make_body(bytes);
  std::printf("body: %.1f MB, %zu bytes; target for the ignored member: < 2x body in peak growth, < 0.2 s\n",
              sample.size() / (1024.0 * 1024.0), sample.size());
  sample.clear();
  sample.shrink_to_fit();

  measure("ignored member, read from the text", bytes, [](const std::string& body) {
    auto r = json::read_text<NamedOnly>(body);
    return outcome(r, 0);
  });
  measure("ignored member, tree first (previous way)", bytes, [](const std::string& body) {
    auto tree = json::parse(body);
    if (!tree) return "error: " + tree.error().text();
    auto r = json::detail::read_value<NamedOnly>(*tree, json::detail::Ctx{true});
    return outcome(r, 0);
  });
  measure("member read as records, from the text", bytes, [](const std::string& body) {
    auto r = json::read_text<WithEntries>(body);
    return outcome(r, r ? r->payload.size() : 0);
  });
  measure("member read as records, tree first (previous)", bytes, [](const std::string& body) {
    auto tree = json::parse(body);
    if (!tree) return "error: " + tree.error().text();
    auto r = json::detail::read_value<WithEntries>(*tree, json::detail::Ctx{true});
    return outcome(r, r ? r->payload.size() : 0);
  });
  return 0;
}
