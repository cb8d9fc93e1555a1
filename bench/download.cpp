// Download benchmark: a cold fetch of a game-version-like file set (about 4,000 small files of
// 1-50 KB and one of 50 MB) from a loopback server, at batch limits 1, 8, 16 and 64, verified
// by SHA-1 as a launch does; then a warm run (everything present) and, as the baseline, the same
// list fetched by `curl --parallel --parallel-max 16` (which verifies nothing).
//
// Each measured run happens in a child process so that its peak RSS is its own; the server runs
// in another child. Run by hand:  build/release/bench/bench_download [files] [big-MB]

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/download/checksum.hpp"
#include "core/download/manager.hpp"
#include "core/net/http_client.hpp"

using namespace torv;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::size_t file_size_of(std::size_t i, std::size_t files, std::size_t big_bytes) {
  if (i == files) return big_bytes;  // the "client jar"
  std::uint64_t x = i * 2654435761ull + 12345;
  return 1024 + (x % (49 * 1024));
}

std::string content_of(std::size_t i, std::size_t size) {
  std::string s(size, '\0');
  std::uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t k = 0; k < size; k += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t b = 0; b < 8 && k + b < size; ++b) s[k + b] = static_cast<char>(x >> (8 * b));
  }
  return s;
}

std::string rel_path(std::size_t i) {
  char dir[8];
  std::snprintf(dir, sizeof dir, "%02zx", i % 256);
  return std::string("objects/") + dir + "/" + std::to_string(i);
}

[[noreturn]] void serve(std::size_t files, std::size_t big_bytes, int port_pipe) {
  std::vector<std::string> contents;
  contents.reserve(files + 1);
  for (std::size_t i = 0; i <= files; ++i) contents.push_back(content_of(i, file_size_of(i, files, big_bytes)));
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(160); };
  server.set_keep_alive_max_count(1'000'000);
  server.set_tcp_nodelay(true);  // headers and body go out in separate writes
  server.Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::size_t i = std::stoul(req.matches[1]);
    if (i > files) {
      res.status = 404;
      return;
    }
    const std::string* body = &contents[i];
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::size_t n = std::min<std::size_t>(length, 256 * 1024);
                               return sink.write(body->data() + offset, n);
                             });
  });
  int listen_fd = -1;
  server.set_socket_options([&](int sock) {
    httplib::default_socket_options(sock);
    listen_fd = sock;
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (listen_fd >= 0) ::listen(listen_fd, 1024);  // the library's backlog of 5 drops SYNs under load
  if (write(port_pipe, &port, sizeof port) != sizeof port) _exit(1);
  close(port_pipe);
  server.listen_after_bind();
  _exit(0);
}

struct Measured {
  double seconds = 0;
  double warm_seconds = -1;
  long max_rss_kb = 0;
  double cpu_seconds = 0;  // user + system time of the whole run
  bool ok = false;
  std::string error;
};

double cpu_of(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs `fn` in a child; the child reports its times through a pipe, the kernel its peak RSS.
template <class Fn>
Measured in_child(Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measured m = fn();
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%d %.6f %.6f %s", m.ok ? 1 : 0, m.seconds, m.warm_seconds,
                          m.error.substr(0, 300).c_str());
    if (write(fds[1], buf, static_cast<std::size_t>(n)) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Measured m;
  int ok = 0;
  char err[400] = {0};
  std::sscanf(out.c_str(), "%d %lf %lf %399[^\n]", &ok, &m.seconds, &m.warm_seconds, err);
  m.ok = ok == 1;
  m.error = err;
  m.max_rss_kb = ru.ru_maxrss;
  m.cpu_seconds = cpu_of(ru);
  return m;
}

Measured run_curl(const std::vector<std::string>& urls, const std::vector<fs::path>& dests) {
  fs::path cfg = dests.front().parent_path().parent_path().parent_path() / "list.cfg";
  {
    std::ofstream out(cfg);
    for (std::size_t i = 0; i < urls.size(); ++i)
      out << "url = \"" << urls[i] << "\"\noutput = \"" << dests[i].string() << "\"\n";
  }
  auto start = SteadyClock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "--silent", "--fail", "--create-dirs", "--parallel", "--parallel-max", "16", "-K",
           cfg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Measured m;
  m.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  m.max_rss_kb = ru.ru_maxrss;
  m.cpu_seconds = cpu_of(ru);
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!m.ok) m.error = "curl exit status " + std::to_string(WEXITSTATUS(status));
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 4000;
  const std::size_t big_bytes = (argc > 2 ? std::stoul(argv[2]) : 50) * 1024 * 1024;

  int port_fds[2];
  if (pipe(port_fds) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {
    close(port_fds[0]);
    serve(files, big_bytes, port_fds[1]);
  }
  close(port_fds[1]);
  int port = 0;
  if (read(port_fds[0], &port, sizeof port) != sizeof port) return 1;
  close(port_fds[0]);

  // The task list as a launch builds it: URL, destination, size and SHA-1 of every file.
  std::vector<download::DownloadTask> tasks;
  std::vector<std::string> urls;
  std::uint64_t total_bytes = 0;
  for (std::size_t i = 0; i <= files; ++i) {
    std::size_t size = file_size_of(i, files, big_bytes);
    download::ChecksumHasher h(download::HashAlgorithm::sha1);
    h.update(content_of(i, size));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f/" + std::to_string(i);
    urls.push_back(url);
    tasks.push_back(download::DownloadTask{url, rel_path(i), size,
                                           download::Checksum{download::HashAlgorithm::sha1, std::move(h).finish()}});
    total_bytes += size;
  }
  fs::path root = fs::temp_directory_path() / ("torv-bench-download-" + std::to_string(getpid()));
  fs::remove_all(root);
  const double mb = static_cast<double>(total_bytes) / (1024.0 * 1024.0);
  std::printf("file set: %zu files of 1-50 KB + one of %zu MB, %.1f MB in total, loopback HTTP/1.1\n", files,
              big_bytes / (1024 * 1024), mb);
  std::printf("%-42s %9s %10s %9s %12s %8s\n", "run", "seconds", "files/s", "MB/s", "peak RSS MB", "CPU s");

  auto report = [&](const std::string& name, const Measured& m) {
    if (!m.ok) {
      std::printf("%-42s FAILED: %s\n", name.c_str(), m.error.c_str());
      return;
    }
    std::printf("%-42s %9.3f %10.0f %9.1f %12.1f %8.2f\n", name.c_str(), m.seconds,
                static_cast<double>(tasks.size()) / m.seconds, mb / m.seconds, m.max_rss_kb / 1024.0, m.cpu_seconds);
  };

  // Runs write into fresh folders and nothing is deleted until the end: freeing thousands of
  // inodes between runs makes the next run's file creation slower and skews the comparison.
  auto curl_run = [&](const std::string& name) {
    fs::path curl_dir = root / ("curl-" + name);
    std::vector<fs::path> dests;
    for (std::size_t i = 0; i <= files; ++i) dests.push_back(curl_dir / rel_path(i));
    fs::create_directories(curl_dir);
    return run_curl(urls, dests);
  };
  // What a child of this program occupies before it downloads anything (shared libraries of
  // the whole application are mapped in), to read the RSS column against.
  Measured idle = in_child([] {
    Measured r;
    r.ok = true;
    r.seconds = 1e-9;
    return r;
  });
  std::printf("%-42s %9s %10s %9s %12.1f\n", "idle child (RSS baseline)", "-", "-", "-", idle.max_rss_kb / 1024.0);
  Measured c1 = curl_run("before");
  report("curl --parallel --parallel-max 16 (before)", c1);

  double torv16 = 0;
  for (std::size_t limit : {1, 8, 16, 64}) {
    fs::path dir = root / ("torv-" + std::to_string(limit));
    Measured m = in_child([&] {
      std::vector<download::DownloadTask> mine = tasks;
      for (auto& t : mine) t.dest_path = dir / t.dest_path;
      download::DownloadManager manager(net::HttpClient({"Torv-bench/1", ""}));
      Measured r;
      auto start = SteadyClock::now();
      auto result = manager.fetch_batch(mine, {limit});
      r.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
      r.ok = result.has_value();
      if (!r.ok) r.error = result.error().display();
      if (r.ok) {
        // Warm start: everything is in place, so the batch only checks the cache.
        start = SteadyClock::now();
        auto again = manager.fetch_batch(mine, {limit});
        r.warm_seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (!again) r.ok = false, r.error = again.error().display();
      }
      return r;
    });
    report("torv fetch_batch limit " + std::to_string(limit), m);
    if (m.ok && limit == 16) torv16 = m.seconds;
    if (m.ok) std::printf("%-42s %9.3f\n", ("  warm re-check, limit " + std::to_string(limit)).c_str(), m.warm_seconds);
  }

  Measured c2 = curl_run("after");
  report("curl --parallel --parallel-max 16 (after)", c2);
  if (c1.ok && c2.ok && torv16 > 0)
    std::printf("ratio torv(16) / curl(16, mean of both runs) wall time: %.2f (below 1: torv is faster)\n",
                torv16 / ((c1.seconds + c2.seconds) / 2));

  fs::remove_all(root);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
