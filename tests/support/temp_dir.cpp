/*
 * Gives tests a throwaway folder, whole-file reads and writes, and a way to find a built binary
 * and run it. run_program sends the child's output into files in a TempDir of its own and reads
 * them back once the child is reaped, so a chatty child cannot block on a full pipe.
 */
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace torv::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "torv-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so tmpl holds the real name only after this
  // call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors land in ec, because an exception leaving a destructor would end the test process.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder is opened up before the increment descends into it. Symlinks are skipped because
    // fs::permissions follows them and could change something outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, const std::string& content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env_changes, int timeout_seconds) {
  TempDir io;
  fs::path out = io / "out", err = io / "err";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& c : env_changes) {
      // With no '=' in the entry, find gives npos and substr the whole text. So {"A=1", "B"} drops
      // the inherited A and B, and the loop below adds back only A=1.
      if (c.substr(0, c.find('=')) == name) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& c : env_changes)
    if (c.find('=') != std::string::npos) env.push_back(c);
  std::vector<char*> envp;
  // These pointers reach into the strings of env, which must not change until the spawn is done.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  RunResult r;
  // posix_spawn does not search PATH, so program must be a path. On failure exit_code stays -1.
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    r.err = "spawn failed";
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (true) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.err = "timed out";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal reports as in a shell: SIGKILL after a timeout gives 128 + 9 = 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out);
  // Appended, so that "timed out" stays in front of the child's own text.
  r.err += read_file(err);
  return r;
}

fs::path built_binary(const std::string& name) {
  const char* dir = std::getenv("TORV_BINARY_DIR");
  fs::path base = dir ? fs::path(dir) : fs::path(TORV_BINARY_DIR);
  for (const char* sub : {"app", "tests", "bench", ""}) {
    fs::path p = base / sub / name;
    if (fs::exists(p)) return p;
  }
  return base / name;
}

}  // namespace torv::testing
