// One body into one file: every failure leaves the destination as it was and nothing beside it.
#include "core/download/fetch_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os/files.hpp"
#include "tests/download/fixture.hpp"

namespace torv::download::testing {
namespace {

namespace fs = std::filesystem;
using torv::testing::read_file;
using torv::testing::write_file;

std::string sha256_hex(std::string_view data) {
  ChecksumHasher h(HashAlgorithm::sha256);
  h.update(data);
  return std::move(h).finish();
}

// Sorted because a directory is listed in no fixed order. The tests compare the whole list, so a
// forgotten staging file shows up as an extra name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Supplies the transfer half of a fetch: fetch_to_file looks after the file, and the function made
// by get only passes bytes to the sink it is handed.
class FetchToFile : public DownloadTest {
 protected:
  // A GET of `url` whose body goes to the sink; an answer outside 200..299 is a failure.
  auto get(const std::string& url) {
    // The url is copied because this function runs after get has returned. It also uses client_
    // through this, so it must not outlive the fixture.
    return [this, url](const BodySink& sink) -> std::expected<void, std::string> {
      net::HttpRequest request;
      request.url = url;
      request.on_head = [](const net::HttpResponse& head) { return head.ok(); };
      // The sink's answer goes back to the client, so a refusal by fetch_to_file can end the
      // transfer.
      request.on_data = [&](std::string_view chunk) { return sink(chunk); };
      auto response = client_.send(request);
      // A refused head may come back as an error that still carries its status, so both outcomes
      // are asked for it. It is tested before the error message so that a 500 reads "status 500";
      // a status of 0 falls through to the client's own message.
      const long status = response ? response->status : response.error().status;
      if (status != 0 && (status < 200 || status > 299)) return std::unexpected("status " + std::to_string(status));
      if (!response) return std::unexpected(response.error().message);
      return {};
    };
  }
};

TEST_F(FetchToFile, KeepsOnlyAWholeCheckedBody) {
  const std::string body = filler(200'000, 3);
  fake_.reply("/body", fakes::ScriptedReply{200, body, "application/zip", {}, {}, false, 16 * 1024});
  fake_.reply("/broken", 500, "<html>oops</html>", "text/html");
  std::string upper = sha256_hex(body);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });

  // The defaults describe a staged fetch of the good body over an old file, and a case sets only
  // what differs. An empty fault means that the fetch must succeed.
  struct Case {
    std::string name;
    std::string path = "/body";
    bool staged = true;
    bool link_at_dest = false;
    std::optional<std::uint64_t> max_bytes;
    std::optional<std::uint64_t> expected_size;
    std::optional<std::string> expected_sha256;
    bool refuse = false;  // the caller's check says no
    std::optional<FetchFault> fault;
  };
  // The byte limit is tried on both sides of the edge: 200,000 accepts the body of 200,000 bytes
  // and 199,999 gives TooLarge, so a body of exactly the limit is allowed.
  const std::vector<Case> cases = {
      {.name = "whole", .expected_size = body.size(), .expected_sha256 = sha256_hex(body)},
      {.name = "digest in upper case", .expected_sha256 = upper},
      {.name = "in place", .staged = false, .max_bytes = body.size()},
      {.name = "link at the destination", .staged = false, .link_at_dest = true},
      {.name = "link at the destination, staged", .link_at_dest = true},
      {.name = "size", .expected_size = body.size() + 1, .fault = FetchFault::SizeMismatch},
      {.name = "size in place", .staged = false, .expected_size = 1, .fault = FetchFault::SizeMismatch},
      {.name = "digest", .expected_sha256 = sha256_hex("other"), .fault = FetchFault::DigestMismatch},
      {.name = "byte limit", .max_bytes = body.size() - 1, .fault = FetchFault::TooLarge},
      {.name = "server error", .path = "/broken", .fault = FetchFault::Transfer},
      {.name = "server error in place", .path = "/broken", .staged = false, .fault = FetchFault::Transfer},
      {.name = "refused by the check", .refuse = true, .fault = FetchFault::Check},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const torv::testing::TempDir dir;
    const fs::path dest = dir / "package";
    // The link cases point here. A fetch that wrote through the link would change this file, which
    // is checked after success and failure alike.
    write_file(dir / "elsewhere", "not ours");
    if (c.link_at_dest) {
      fs::create_symlink(dir / "elsewhere", dest);
    } else {
      write_file(dest, "old");
    }
    FileFetch fetch;
    fetch.dest = dest;
    // Without a staging path the body goes straight to the destination, so a failed fetch can't
    // bring the old content back.
    if (c.staged) fetch.staging = os::atomic_temp_path(dest);
    fetch.mode = 0750;
    fetch.sync = true;
    fetch.max_bytes = c.max_bytes;
    fetch.expected_size = c.expected_size;
    fetch.expected_sha256 = c.expected_sha256;
    std::uint64_t reported = 0;
    // The count must grow with every report, so a repeated or empty one fails. The total is the
    // size the caller expects and stays empty when none was given.
    fetch.progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
      EXPECT_GT(done, reported);
      EXPECT_EQ(total, c.expected_size);
      reported = done;
    };
    std::string checked;
    auto got =
        fetch_to_file(fetch, get(fake_.url(c.path)), [&](const fs::path& file) -> std::expected<void, std::string> {
          // Reading through the path handed to the check shows that the whole body is already
          // there at that moment. A refusal still counts: in the staged case the old file stays.
          checked = read_file(file);
          if (c.refuse) return std::unexpected("bad signature");
          return {};
        });

    EXPECT_EQ(read_file(dir / "elsewhere"), "not ours");
    if (!c.fault) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->received, body.size());
      EXPECT_EQ(got->sha256, sha256_hex(body));
      EXPECT_EQ(reported, body.size());
      EXPECT_EQ(checked, body);
      // The link itself is replaced by a regular file.
      EXPECT_FALSE(fs::is_symlink(dest));
      EXPECT_TRUE(read_file(dest) == body);
      struct stat st {};
      ASSERT_EQ(::stat(dest.c_str(), &st), 0);
      // The mask takes in the setuid, setgid and sticky bits too, so the mode must be exactly
      // 0750.
      EXPECT_EQ(st.st_mode & 07777, 0750u);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "package"}));
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().fault, *c.fault);
    // The cause is the caller's own error passed back unchanged, whether it came from the transfer
    // or from the check.
    if (*c.fault == FetchFault::Transfer) {
      EXPECT_EQ(got.error().cause, std::optional<std::string>("status 500"));
    }
    if (*c.fault == FetchFault::Check) {
      EXPECT_EQ(got.error().cause, std::optional<std::string>("bad signature"));
    }
    // The digest of what did arrive is reported along with the mismatch.
    if (*c.fault == FetchFault::DigestMismatch) {
      EXPECT_EQ(got.error().sha256, sha256_hex(body));
    }
    if (c.staged) {
      // The old file stays as it was, and no staging file beside it.
      EXPECT_EQ(read_file(dest), "old");
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "package"}));
    } else {
      // Written in place: what arrived is gone again.
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere"}));
    }
  }
}

TEST_F(FetchToFile, AFolderThatCannotTakeTheFileFailsBeforeTheRequest) {
  fake_.reply("/body", 200, "abc", "application/zip");
  FileFetch fetch;
  // The parent folder does not exist and no staging path is set, so opening the destination fails
  // with ENOENT before the transfer function is called.
  fetch.dest = dir_ / "missing" / "package";
  auto got = fetch_to_file(fetch, get(fake_.url("/body")));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().fault, FetchFault::Open);
  EXPECT_EQ(got.error().error, ENOENT);
  EXPECT_EQ(fake_.count("/body"), 0u);
}

// A fetch killed halfway leaves the destination whole: the half body is only ever under a
// staging name, which the next clean-up of stale temporaries removes.
TEST(FetchToFileKill, AKilledFetchLeavesNoHalfFile) {
  const torv::testing::TempDir dir;
  const fs::path dest = dir / "package";
  write_file(dest, "old");
  // The child uses this pipe to tell the parent that half of the body has been handed over.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return from this block, or it would run the rest of the tests as a second
  // process. It sleeps until killed, or leaves through _exit if the fetch ends.
  if (child == 0) {
    ::close(ready[0]);
    FileFetch fetch;
    fetch.dest = dest;
    fetch.staging = os::atomic_temp_path(dest);
    (void)fetch_to_file(fetch, [&](const BodySink& sink) -> std::expected<void, std::string> {
      // The signal is sent only after the sink has taken the half body, so the kill can't come too
      // early.
      sink("half of a package");
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    });
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so if the child dies early this read returns 0 and
  // does not hang.
  const ssize_t n = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  // The child is killed and reaped before n is checked, so a failed assertion leaves no process
  // behind. SIGKILL can't be caught, so the child gets no chance to tidy up.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(read_file(dest), "old");
  // Exactly one leftover is removed, which shows that the half body lay under a staging name.
  EXPECT_EQ(os::remove_stale_atomic_temps(dest), 1u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"package"});
}

}  // namespace
}  // namespace torv::download::testing
