// The test server's files, its port search and the scan for test servers left behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "core/instance/directory.hpp"
#include "core/instance/port.hpp"
#include "core/minecraft/servers.hpp"
#include "core/process/process.hpp"
#include "core/process/stale_servers.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace torv;
using namespace std::chrono_literals;

TEST(TestServerFiles, OpsJsonEscapesAndServersDatIsTheWholeList) {
  EXPECT_EQ(instance::build_ops_json("0f3c-uuid", "Steve"),
            R"([{"bypassesPlayerLimit":true,"level":4,"name":"Steve","uuid":"0f3c-uuid"}])");
  EXPECT_EQ(instance::build_ops_json(R"(id\1)", R"(a"b)"),
            R"([{"bypassesPlayerLimit":true,"level":4,"name":"a\"b","uuid":"id\\1"}])");

  using namespace std::string_literals;
  const std::string expected =
      "\x0a\x00\x00"s
      "\x09\x00\x07servers\x0a\x00\x00\x00\x01"s
      "\x08\x00\x04name\x00\x10Torv Test Server"s
      "\x08\x00\x02ip\x00\x0f"s
      "127.0.0.1:25565"s
      "\x01\x00\x0e"s
      "acceptTextures\x01"s
      "\x00\x00"s;
  ASSERT_EQ(expected.size(), 85u);
  EXPECT_EQ(instance::build_test_server_entry(25565), expected);

  // A shorter port shrinks the address and its length field.
  auto short_port = instance::build_test_server_entry(8080);
  EXPECT_EQ(short_port.size(), 84u);
  EXPECT_EQ(short_port.substr(48, 16), "\x00\x0e"s + "127.0.0.1:8080");
  auto entries = minecraft::read_servers_dat(short_port);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].ip, "127.0.0.1:8080");
  EXPECT_EQ((*entries)[0].accept_textures, std::optional<bool>(true));
}

namespace {

// A socket on the loopback address of `family` at `port`; listening or only bound.
struct Holder {
  int fd = -1;
  Holder(int family, std::uint16_t port, bool listen) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage st{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&st);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&st);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      a->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&st), len) != 0 || (listen && ::listen(fd, 4) != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Holder() {
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return fd >= 0; }
};

bool ipv6_loopback() { return Holder(AF_INET6, 0, false).ok(); }

// Two neighbouring ports that are free on both loopback addresses right now.
std::uint16_t free_pair() {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 30000);
  for (int i = 0; i < 200; ++i) {
    auto p = static_cast<std::uint16_t>(pick(rng));
    if (instance::find_free_server_port({p, 1}) == p &&
        instance::find_free_server_port({static_cast<std::uint16_t>(p + 1), 1}) == p + 1)
      return p;
  }
  throw std::runtime_error("no free port pair");
}

}  // namespace

TEST(TestServerPort, SkipsEveryWayAPortCanBeTaken) {
  struct Case {
    const char* name;
    int family;  // AF_UNSPEC: nothing holds the first port
    bool listen;
    bool both;  // both ports taken
    std::optional<int> result_offset;
  };
  const Case cases[] = {
      {"free", AF_UNSPEC, true, false, 0},
      {"listening on 127.0.0.1 only", AF_INET, true, false, 1},
      {"listening on [::1] only", AF_INET6, true, false, 1},
      {"bound but not listening", AF_INET, false, false, 1},
      {"bound on [::1] but not listening", AF_INET6, false, false, 1},
      {"all taken", AF_INET, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.family == AF_INET6 && !ipv6_loopback()) continue;
    auto p = free_pair();
    std::optional<Holder> first, second;
    if (c.family != AF_UNSPEC) first.emplace(c.family, p, c.listen);
    if (c.both) second.emplace(c.family, p + 1, c.listen);
    auto found = instance::find_free_server_port({p, 2, 50ms});
    if (c.result_offset) {
      ASSERT_TRUE(found) << found.error().display();
      EXPECT_EQ(*found, p + *c.result_offset);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().display(), "No available port");
    }
  }
}

namespace {

// A shell that waits on its input with `args` on its command line (no child of its own).
process::Child marked_process(const std::vector<std::string>& args) {
  process::Command cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", "read line", "sh"};
  for (const auto& a : args) cmd.args.push_back(a);
  cmd.stdin_pipe = true;
  auto child = process::Child::spawn(cmd);
  if (!child) throw std::runtime_error(child.error().display());
  return std::move(*child);
}

}  // namespace

TEST(StaleTestServers, KillsOnlyTheDataDirectorysTestServers) {
  torv::testing::TempDir tmp;
  const fs::path root = tmp / "Torv";
  const std::string r = root.string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"plugin server", {"-jar", r + "/cache/servers/paper/1.21/paper.jar", "--nogui", "--port", "25565"}, true},
      {"modded server", {"-cp", "/usr/lib/x.jar:" + r + "/cache/libraries/a.jar", "Main", "--nogui"}, true},
      {"--nogui alone", {"-jar", "/opt/server.jar", "--nogui"}, false},
      {"the root alone", {"-jar", r + "/cache/x.jar"}, false},
      {"a sibling folder", {"-jar", r + "2/cache/x.jar", "--nogui"}, false},
      {"the root without a slash", {r, "--nogui"}, false},
      {"other letter case", {"-jar", tmp.path().string() + "/TORV/x.jar", "--nogui"}, false},
  };
  std::vector<process::Child> children;
  for (const auto& c : cases) children.push_back(marked_process(c.args));

  auto stopped = process::stop_stale_test_servers(root);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(*stopped, 2u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].stale) {
      auto waited = children[i].wait({.timeout = 10s});
      ASSERT_TRUE(waited);
      EXPECT_EQ(waited->status, process::ExitStatus::killed_by(9));
    } else {
      EXPECT_FALSE(children[i].try_wait());
    }
  }
  // A second scan finds nothing more to stop.
  EXPECT_EQ(process::stop_stale_test_servers(root), 0u);
}

TEST(StaleTestServers, AnUnreadableProcessListIsAServerError) {
  auto r = process::stop_stale_test_servers("/data/Torv", "/nonexistent-proc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Server error: scan stale test servers: No such file or directory (os error 2)");
}

// A process that ends between the scan's open of its command line and the read makes that read
// fail (ESRCH from the process file system). A command line that opens but cannot be read (here a
// folder, which fails the read with EISDIR) stands in for it: the scan passes over it.
TEST(StaleTestServers, ACommandLineThatFailsToReadIsPassedOver) {
  torv::testing::TempDir tmp;
  const fs::path proc = tmp / "proc";
  fs::create_directories(proc / "4242" / "cmdline");
  auto r = process::stop_stale_test_servers(tmp / "Torv", proc);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, 0u);
}
