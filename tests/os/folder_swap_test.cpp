// Swapping a staged folder in place of another, and mending what a kill in the middle left.

#include "core/os/folder_swap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/os/confine.hpp"
#include "core/os/files.hpp"
#include "core/os/owner.hpp"
#include "core/util/os_error.hpp"
#include "tests/support/file_locks.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using torv::testing::read_file;
using torv::testing::TempDir;
using torv::testing::write_file;
namespace os = torv::os;
namespace util = torv::util;

namespace {

// Each folder of `dir` as "<name>=<content of its file f>", in name order.
std::vector<std::string> folders_with_content(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string() + "=" +
                  (fs::exists(e.path() / "f") ? read_file(e.path() / "f") : std::string("<none>")));
  std::sort(out.begin(), out.end());
  return out;
}

constexpr os::SwapNames kSwap{".x-staging-", ".x-stash-"};

// A folder whose file f says "new" swapped in through `swap`; `told` is set when what records the
// new folder is told it stands.
std::expected<void, std::string> swap_in_new(const os::FolderSwap& swap, bool& told) {
  return os::fill_and_swap(
      swap,
      [&](const fs::path& staging) -> std::expected<void, std::string> {
        write_file(staging / "f", "new");
        return {};
      },
      [](os::SwapFailure f) { return torv::util::os_message(f.err); },
      [&]() -> std::expected<void, std::string> {
        told = true;
        return {};
      });
}

}  // namespace

TEST(FolderSwap, SwapsTheStagedFolderInAndLeavesNothingBeside) {
  TempDir d;
  for (bool had_target : {true, false}) {
    fs::remove_all(d / "p");
    fs::create_directories(d / "p");
    if (had_target) write_file(d / "p/world/f", "old");
    const auto swap = os::plan_folder_swap(d / "p/world", kSwap, "k-1");
    const std::string self = os::own_owner_tag();
    EXPECT_EQ(swap.staging, d / "p" / fmt::format(".x-staging-{}.k-1", self));
    EXPECT_EQ(swap.stash, d / "p" / fmt::format(".x-stash-{}.k-1", self));
    write_file(swap.staging / "f", "new");
    ASSERT_TRUE(os::swap_in_staged_folder(swap));
    EXPECT_EQ(folders_with_content(d / "p"), std::vector<std::string>{"world=new"}) << had_target;
  }
}

// A filling that fails leaves the target as it was and nothing beside it; one that succeeds is
// swapped in. Either way a staging folder an earlier filling left under the same name goes first.
TEST(FolderSwap, FillAndSwapKeepsTheTargetWhenTheFillingFails) {
  for (bool fills : {false, true}) {
    TempDir d;
    write_file(d / "p/world/f", "old");
    const auto swap = os::plan_folder_swap(d / "p/world", kSwap, "k-1");
    write_file(swap.staging / "stale", "earlier");
    auto done = os::fill_and_swap(
        swap,
        [&](const fs::path& staging) -> std::expected<void, std::string> {
          if (fs::exists(staging / "stale")) return std::unexpected("stale staging seen");
          write_file(staging / "f", "new");
          if (!fills) return std::unexpected("filling failed");
          return {};
        },
        [](os::SwapFailure f) { return torv::util::os_message(f.err); });
    EXPECT_EQ(done ? std::string("ok") : done.error(), fills ? "ok" : "filling failed");
    EXPECT_EQ(folders_with_content(d / "p"), std::vector<std::string>{fills ? "world=new" : "world=old"}) << fills;
  }
}

// What a kill at each moment of a swap leaves (in the names older builds wrote), and what the
// next recovery makes of it: a stash goes back to a missing target and goes once the new folder
// stands, a staging folder always goes, names of live processes stay, older names without a
// process id count as left by a dead one.
TEST(FolderSwap, RecoveryPutsBackWhatAKillLeft) {
  const int dead = torv::testing::ended_process_id();
  const std::string stash = fmt::format(".x-stash-{}-k-1-world", dead);
  const std::string staging = fmt::format(".x-staging-{}-k-1", dead);
  struct Case {
    const char* moment;
    std::vector<std::pair<std::string, std::string>> before;  // folder, content
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"while unpacking", {{"world", "old"}, {staging, "part"}}, {"world=old"}},
      {"between the renames", {{stash, "old"}}, {"world=old"}},
      {"before the stash went", {{stash, "old"}, {"world", "new"}}, {"world=new"}},
      {"while the old one was deleted", {{staging, "old remnants"}, {"world", "new"}}, {"world=new"}},
      {"older names", {{".x-stash-k-1-world", "old"}, {".x-staging-k-1", "part"}}, {"world=old"}},
      {"a live process's swap",
       {{".x-stash-1-k-1-world", "old"}, {".x-staging-1-k-1", "part"}, {"world", "new"}},
       {".x-staging-1-k-1=part", ".x-stash-1-k-1-world=old", "world=new"}},
      {"another key",
       {{fmt::format(".x-stash-{}-k-2-world", dead), "old"}},
       {fmt::format(".x-stash-{}-k-2-world=old", dead)}},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (const auto& [folder, content] : c.before) write_file(d / folder / "f", content);
    os::recover_folder_swaps(d.path(), kSwap, os::StashTarget::by_keys({"k-1"}));
    EXPECT_EQ(folders_with_content(d.path()), c.after) << c.moment;
  }
}

// The names of today, left by a process instance that is gone although its pid runs: a reused pid
// (another process holds it now) and this process's own pid from an earlier run (a sandbox gives
// the same pid on every start). What the kill left is mended as for any gone process: the stash
// of a swap that had not committed goes back, that of a swap that had committed goes, and only a
// stash of one of the given keys is touched, whatever "-" its key and target hold.
TEST(FolderSwap, RecoveryReadsTheOwnerAsAProcessInstance) {
  using torv::testing::instance_tag;
  using torv::testing::start_time_of;
  torv::testing::LiveChild child;
  const pid_t self = ::getpid();
  const std::string live = instance_tag(child.pid(), start_time_of(child.pid()));
  struct Owner {
    const char* who;
    std::string tag;
  };
  const Owner gone[] = {{"a reused pid", instance_tag(child.pid(), start_time_of(child.pid()) + 1)},
                        {"an earlier run of this pid", instance_tag(self, start_time_of(self) + 1)}};
  struct Case {
    const char* moment;
    std::vector<std::pair<std::string, std::string>> before;  // folder ("{}": the owner), content
    std::vector<std::string> keys;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"between the renames",
       {{".x-stash-{}.cloud.Meadow", "old"}, {".x-staging-{}.cloud", "new"}},
       {"cloud"},
       {"Meadow=old"}},
      {"before the stash went", {{".x-stash-{}.cloud.Meadow", "old"}, {"Meadow", "new"}}, {"cloud"}, {"Meadow=new"}},
      {"another world's stash",
       {{".x-stash-{}.cloud-meadow.Meadow", "old"}},
       {"cloud"},
       {".x-stash-{}.cloud-meadow.Meadow=old"}},
      {"the world's own stash",
       {{".x-stash-{}.cloud-meadow.Meadow", "old"}},
       {"cloud", "cloud-meadow"},
       {"Meadow=old"}},
      {"a target made beside the swap",
       {{".x-stash-{}.cloud.Meadow", "old"}, {".x-staging-{}.cloud", "new"}, {"Meadow", "other"}},
       {"cloud"},
       {".x-staging-{}.cloud=new", ".x-stash-{}.cloud.Meadow=old", "Meadow=other"}},
  };
  for (const auto& owner : gone) {
    for (const auto& c : cases) {
      TempDir d;
      for (const auto& [folder, content] : c.before)
        write_file(d / fmt::format(fmt::runtime(folder), owner.tag) / "f", content);
      // A live process's swap of the same world beside it stays as it is.
      write_file(d / fmt::format(".x-stash-{}.cloud.Meadow2", live) / "f", "live");
      os::recover_folder_swaps(d.path(), kSwap, os::StashTarget::by_keys(c.keys));
      std::vector<std::string> after;
      for (const auto& a : c.after) after.push_back(fmt::format(fmt::runtime(a), owner.tag));
      after.push_back(fmt::format(".x-stash-{}.cloud.Meadow2=live", live));
      std::sort(after.begin(), after.end());
      EXPECT_EQ(folders_with_content(d.path()), after) << owner.who << ", " << c.moment;
    }
  }
}

// A flush that fails fails the swap: before the first rename the target stays untouched; after
// the commit rename the old folder goes back. Either way nothing is left beside the target and
// what records the new folder is never told it stands.
TEST(FolderSwap, AFailedFlushFailsTheSwap) {
  struct Case {
    const char* flush;
    bool whole_file_system;  // the staging folder's flush, else the parent's after the commit
  };
  for (const Case c : {Case{"of the staging folder", true}, Case{"of the parent after the commit", false}}) {
    for (bool had_target : {true, false}) {
      TempDir d;
      if (had_target) write_file(d / "p/world/f", "old");
      fs::create_directories(d / "p");
      auto swap = os::plan_folder_swap(d / "p/world", kSwap, "k-1");
      int flushes = 0;
      swap.flush = [&](const fs::path& folder, bool whole) {
        ++flushes;
        return whole == c.whole_file_system ? EIO : os::flush_folder(folder, whole);
      };
      bool told = false;
      auto done = swap_in_new(swap, told);
      const std::string where = std::string(c.flush) + (had_target ? ", over a folder" : ", no folder before");
      ASSERT_FALSE(done) << where;
      EXPECT_EQ(done.error(), torv::util::os_message(EIO)) << where;
      EXPECT_FALSE(told) << where;
      EXPECT_GE(flushes, 1) << where;
      EXPECT_EQ(folders_with_content(d / "p"),
                had_target ? std::vector<std::string>{"world=old"} : std::vector<std::string>{})
          << where;
    }
  }
}

// A recovery of some keys leaves the swaps of other keys whole, their staging folders included: a
// swap that lost its staging folder would read as one that had committed beside its target, and
// the next recovery would drop the old folder it had stashed. Each state is then mended by a
// recovery of its own key as always.
TEST(FolderSwap, ARecoveryOfOneKeyLeavesOtherKeysSwapsWhole) {
  const pid_t dead = torv::testing::ended_process_id();
  const std::string gone = torv::testing::instance_tag(dead, 1);
  const std::string stash = fmt::format(".x-stash-{}.meadow.Meadow", gone);
  const std::string staging = fmt::format(".x-staging-{}.meadow", gone);
  const std::string older_stash = fmt::format(".x-stash-{}-meadow-Meadow", dead);
  const std::string older_staging = fmt::format(".x-staging-{}-meadow", dead);
  struct Case {
    const char* moment;
    std::vector<std::pair<std::string, std::string>> before;  // folder, content
    std::vector<std::string> after;                           // once its own key is recovered
  };
  const std::vector<Case> cases = {
      {"while unpacking", {{"Meadow", "old"}, {staging, "part"}}, {"Meadow=old"}},
      {"between the renames", {{stash, "old"}, {staging, "new"}}, {"Meadow=old"}},
      {"a target made beside the swap",
       {{stash, "old"}, {staging, "new"}, {"Meadow", "other"}},
       {staging + "=new", stash + "=old", "Meadow=other"}},
      {"older names, a target made beside the swap",
       {{older_stash, "old"}, {older_staging, "new"}, {"Meadow", "other"}},
       {older_staging + "=new", older_stash + "=old", "Meadow=other"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (const auto& [folder, content] : c.before) write_file(d / folder / "f", content);
    const std::vector<std::string> before = folders_with_content(d.path());
    os::recover_folder_swaps(d.path(), kSwap, os::StashTarget::by_keys({"cloud"}));
    EXPECT_EQ(folders_with_content(d.path()), before) << c.moment;
    os::recover_folder_swaps(d.path(), kSwap, os::StashTarget::by_keys({"cloud", "meadow"}));
    EXPECT_EQ(folders_with_content(d.path()), c.after) << c.moment;
  }
}

// The parent's flush fails after the commit rename and the new folder cannot be moved back out
// (here a folder under the staging name stands in the way): the new folder is what stands, so the
// swap has committed. It ends as a commit does, what records the new folder told and the old one
// gone, rather than failed beside a new folder with its record a step behind.
TEST(FolderSwap, ANewFolderThatCannotBeMovedBackHasCommitted) {
  for (bool had_target : {true, false}) {
    TempDir d;
    fs::create_directories(d / "p");
    if (had_target) write_file(d / "p/world/f", "old");
    auto swap = os::plan_folder_swap(d / "p/world", kSwap, "k-1");
    bool blocked = false;
    swap.flush = [&](const fs::path& folder, bool whole) {
      if (whole || std::exchange(blocked, true)) return os::flush_folder(folder, whole);
      write_file(swap.staging / "in-the-way", "x");
      return EIO;
    };
    bool told = false;
    auto done = swap_in_new(swap, told);
    const char* where = had_target ? "over a folder" : "no folder before";
    ASSERT_TRUE(blocked) << where;
    EXPECT_TRUE(done) << where << ": " << (done ? "" : done.error());
    EXPECT_TRUE(told) << where;
    EXPECT_EQ(folders_with_content(d / "p"),
              (std::vector<std::string>{swap.staging.filename().string() + "=<none>", "world=new"}))
        << where;
  }
}

// A world id may be a number, as a pid is: a live process's stash of another world, of the name
// today's builds and the last one write, never reads as an older name whose key is that number.
TEST(FolderSwap, ALiveStashOfAnotherKeyIsNeverReadAsAnOlderName) {
  torv::testing::LiveChild child;
  const std::string pid = std::to_string(child.pid());
  const os::Owner live{child.pid(), torv::testing::start_time_of(child.pid()), torv::testing::boot_tag(), "5e6f7a8b",
                       "00000000"};
  const std::string owner = os::owner_tag(live);
  for (const std::string& stash : {".x-stash-" + owner + ".other.Meadow", ".x-stash-" + owner + ".other/Meadow"}) {
    TempDir d;
    write_file(d / stash / "f", "live");
    write_file(d / (".x-staging-" + owner + ".other") / "f", "new");
    const std::vector<std::string> before = folders_with_content(d.path());
    os::recover_folder_swaps(d.path(), kSwap, os::StashTarget::by_keys({pid}));
    os::recover_folder_swaps(d.path(), kSwap, os::StashTarget::any_key({pid}));
    EXPECT_EQ(folders_with_content(d.path()), before) << stash;
    EXPECT_TRUE(fs::exists(d / stash / "f")) << stash;
  }
}

// Every name a swap makes fits in NAME_MAX whatever the target's name and the key, and a kill at
// any moment is still mended: the stash holds the old folder under its own name.
TEST(FolderSwap, NamesFitWhateverTheTargetAndKey) {
  const std::string target(250, 'w');
  // A key of a whole name's length fits only shortened, whatever the owner's length.
  const std::string key(os::kNameMax, 'k');
  for (const char* moment : {"done", "between the renames", "before the stash went"}) {
    TempDir d;
    write_file(d / "p" / target / "f", "old");
    auto swap = os::plan_folder_swap(d / "p" / target, kSwap, key);
    for (const auto& p : {swap.staging, swap.stash}) EXPECT_LE(p.filename().string().size(), 255u) << p;
    write_file(swap.staging / "f", "new");
    const std::string m = moment;
    if (m == "done") {
      ASSERT_TRUE(os::swap_in_staged_folder(swap)) << moment;
      EXPECT_EQ(folders_with_content(d / "p"), std::vector<std::string>{target + "=new"});
      continue;
    }
    // What a kill leaves, as another process instance that is gone.
    fs::create_directories(swap.stash);
    fs::rename(d / "p" / target, swap.stash / target);
    if (m == "before the stash went") fs::rename(swap.staging, d / "p" / target);
    const std::string self = os::own_owner_tag();
    const std::string gone = torv::testing::instance_tag(torv::testing::ended_process_id(), 1) + "-5e6f7a8b-00000000";
    for (const auto& e : std::vector<fs::path>{swap.stash, swap.staging}) {
      std::string name = e.filename().string();
      if (!fs::exists(e)) continue;
      name.replace(name.find(self), self.size(), gone);
      fs::rename(e, e.parent_path() / name);
    }
    os::recover_folder_swaps(d / "p", kSwap, os::StashTarget::by_keys({key}));
    EXPECT_EQ(folders_with_content(d / "p"),
              std::vector<std::string>{target + (m == "between the renames" ? "=old" : "=new")})
        << moment;
  }
}

// The record a swap writes beside itself before its commit: gone once the caller confirms it has
// written what it tells; kept for the caller (and found by swap_records) when that fails; and a
// record that cannot be written fails the swap with the old folder in place.
TEST(FolderSwap, ARecordStaysBesideACommittedSwapUntilItsCallerConfirms) {
  constexpr os::SwapNames kRecorded{".x-staging-", ".x-stash-", {}, ".x-record-"};
  const auto others = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(p)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const char* what;
    bool record_fails;
    bool caller_writes;
  };
  for (const Case c : {Case{"confirmed", false, true}, Case{"the caller's write failed", false, false},
                       Case{"the record cannot be written", true, true}}) {
    TempDir d;
    write_file(d / "p/world/f", "old");
    auto swap = os::plan_folder_swap(d / "p/world", kRecorded, "k-1");
    EXPECT_EQ(swap.record.filename().string(), ".x-record-" + os::own_owner_tag() + ".k-1");
    swap.record_bytes = [] { return std::string("version 7"); };
    swap.flush = [&](const fs::path& folder, bool whole) {
      const bool record_written = fs::exists(swap.record) && !fs::exists(swap.stash);
      return c.record_fails && record_written && !whole ? ENOSPC : os::flush_folder(folder, whole);
    };
    bool record_seen_at_commit = false;
    auto done = os::fill_and_swap(
        swap,
        [&](const fs::path& staging) -> std::expected<void, std::string> {
          write_file(staging / "f", "new");
          return {};
        },
        [](os::SwapFailure f) {
          return fmt::format("{}: {}", static_cast<int>(f.step), torv::util::os_message(f.err));
        },
        [&]() -> std::expected<void, std::string> {
          record_seen_at_commit = read_file(swap.record) == "version 7";
          if (!c.caller_writes) return std::unexpected("row write failed");
          return {};
        });
    if (c.record_fails) {
      ASSERT_FALSE(done) << c.what;
      EXPECT_EQ(done.error(),
                fmt::format("{}: {}", static_cast<int>(os::SwapStep::Record), torv::util::os_message(ENOSPC)));
      EXPECT_EQ(folders_with_content(d / "p"), std::vector<std::string>{"world=old"}) << c.what;
      EXPECT_EQ(others(d / "p"), std::vector<std::string>{"world"}) << c.what;
      continue;
    }
    EXPECT_TRUE(record_seen_at_commit) << c.what;
    EXPECT_EQ(done.has_value(), c.caller_writes) << c.what;
    EXPECT_EQ(read_file(d / "p/world/f"), "new") << c.what;
    const auto records = os::swap_records(d / "p", kRecorded, os::StashTarget::by_keys({"k-1"}));
    if (c.caller_writes) {
      EXPECT_TRUE(records.empty()) << c.what;
      EXPECT_EQ(others(d / "p"), std::vector<std::string>{"world"}) << c.what;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0].key, "k-1");
    EXPECT_EQ(records[0].bytes, "version 7");
    EXPECT_TRUE(os::swap_records(d / "p", kRecorded, os::StashTarget::by_keys({"k-2"})).empty());
    EXPECT_TRUE(os::confirm_swap_record(records[0]));
    EXPECT_EQ(others(d / "p"), std::vector<std::string>{"world"}) << c.what;
  }
}

// What a kill leaves of a swap with a record: before the commit the record goes with the swap;
// after it the record stays for its caller whatever the recovery did with the stash.
TEST(FolderSwap, RecoveryKeepsTheRecordOfASwapThatCommittedOnly) {
  constexpr os::SwapNames kRecorded{".x-staging-", ".x-stash-", {}, ".x-record-"};
  const std::string gone = torv::testing::instance_tag(torv::testing::ended_process_id(), 1) + "-5e6f7a8b-00000000";
  const std::string record = ".x-record-" + gone + ".k-1", staging = ".x-staging-" + gone + ".k-1",
                    stash = ".x-stash-" + gone + ".k-1";
  struct Case {
    const char* moment;
    std::vector<std::pair<std::string, std::string>> before;  // folder, content
    std::vector<std::string> after;
    bool record_kept;
  };
  const std::vector<Case> cases = {
      {"before the stash", {{"world", "old"}, {staging, "new"}}, {"world=old"}, false},
      {"between the renames", {{stash + "/world", "old"}, {staging, "new"}}, {"world=old"}, false},
      {"after the commit", {{stash + "/world", "old"}, {"world", "new"}}, {"world=new"}, true},
      {"once the stash went", {{"world", "new"}}, {"world=new"}, true},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (const auto& [folder, content] : c.before) write_file(d / folder / "f", content);
    write_file(d / record, "version 7");
    os::recover_folder_swaps(d.path(), kRecorded, os::StashTarget::by_keys({"k-1"}));
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(d.path()))
      if (fs::is_directory(e.path())) folders.push_back(e.path().filename().string() + "=" + read_file(e.path() / "f"));
    EXPECT_EQ(folders, c.after) << c.moment;
    EXPECT_EQ(fs::exists(d / record), c.record_kept) << c.moment;
    const auto records = os::swap_records(d.path(), kRecorded, os::StashTarget::by_keys({"k-1"}));
    EXPECT_EQ(records.size(), c.record_kept ? 1u : 0u) << c.moment;
  }
}

// Under a key's lock held across processes no swap of that key is under way anywhere, so its
// records are of swaps that ended whoever made them: one whose maker was killed a moment ago (its
// life lock still read as held) comes as a gone maker's does. Records of keys not so held, and a
// record still beside its staging folder, wait until their maker reads as gone.
TEST(FolderSwap, ARecordOfAKeyLockedAcrossProcessesComesWhateverItsMakerReads) {
  constexpr os::SwapNames kRecorded{".x-staging-", ".x-stash-", {}, ".x-record-"};
  struct Case {
    const char* what;
    std::vector<std::string> ended;
    bool beside_staging;
    bool found;
  };
  const Case cases[] = {
      {"its key locked across processes", {"k-1"}, false, true},
      {"its key locked across processes, with another", {"k-2", "k-1"}, false, true},
      {"another key locked across processes", {"k-2"}, false, false},
      {"no key locked across processes", {}, false, false},
      {"its key locked, beside its staging folder", {"k-1"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    torv::testing::LiveLookingMaker maker(d / "locks");
    ASSERT_TRUE(maker.held());
    const std::string record = ".x-record-" + maker.tag() + ".k-1";
    write_file(d / "p/world/f", "new");
    write_file(d / "p" / (".x-stash-" + maker.tag() + ".k-1") / "world/f", "old");
    if (c.beside_staging) write_file(d / "p" / (".x-staging-" + maker.tag() + ".k-1") / "f", "new");
    write_file(d / "p" / record, "version 7");
    const auto records =
        os::swap_records(d / "p", kRecorded, os::StashTarget::any_key(), os::StashTarget::by_keys(c.ended));
    ASSERT_EQ(records.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(records[0].file, d / "p" / record);
      EXPECT_EQ(records[0].key, "k-1");
      EXPECT_EQ(records[0].bytes, "version 7");
    }
    // Once the maker reads as gone, the record comes under the gone maker's rule, whatever is held.
    maker.let_go();
    EXPECT_EQ(os::swap_records(d / "p", kRecorded, os::StashTarget::any_key()).size(), 1u);
  }
}

// A record's temporary is named by write_file_atomically, and the sweep reads it with that
// writer's own reader: one whose writer was killed before its rename goes, whatever its key (a
// long record name shortened in it), this process's stays, and a name no writer makes is left.
TEST(FolderSwap, RecoveryRemovesTheTemporariesOfRecordsWhoseWriterIsGone) {
  constexpr os::SwapNames kRecorded{".x-staging-", ".x-stash-", {}, ".x-record-"};
  TempDir d;
  write_file(d / "p/world/f", "old");
  const auto temp_of = [&](const std::string& key) {
    return os::atomic_temp_path(os::plan_folder_swap(d / "p/world", kRecorded, key).record);
  };
  for (const std::string& key : {std::string("k-1"), std::string(200, 'k')}) {
    // A writer killed between its temporary's open and its rename.
    const pid_t child = ::fork();
    if (child == 0) {
      const fs::path temp = temp_of(key);
      ::_exit(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << key;
  }
  const std::string live = temp_of("k-1").filename().string();
  write_file(d / "p" / live, "{");
  const std::string gone = torv::testing::instance_tag(torv::testing::ended_process_id(), 1) + "-5e6f7a8b-00000000";
  const std::string never_written = "..x-record-" + gone + ".k-1.1.tmp";
  write_file(d / "p" / never_written, "the user's");
  ASSERT_EQ(std::distance(fs::directory_iterator(d / "p"), fs::directory_iterator()), 5);

  os::recover_folder_swaps(d / "p", kRecorded, os::StashTarget::by_keys({"another key"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d / "p")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> left{live, never_written, "world"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names, left);
}

// A key read back from a name (a SwapRecord's) is as the name carries it, a long one shortened:
// shortened again it would be another key, so it is matched as it is, and the key as the caller
// knows it still finds the same record.
TEST(FolderSwap, ARecordOfAShortenedKeyIsFoundByTheKeyItsNameCarries) {
  constexpr os::SwapNames kRecorded{".x-staging-", ".x-stash-", {}, ".x-record-"};
  const std::string key(200, 'k');
  TempDir d;
  write_file(d / "p/world/f", "new");
  const auto swap = os::plan_folder_swap(d / "p/world", kRecorded, key);
  write_file(swap.record, "version 7");
  const auto read = os::swap_records(d / "p", kRecorded, os::StashTarget::any_key());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_NE(read[0].key, key);
  for (const auto& target : {os::StashTarget::by_keys({key}), os::StashTarget::by_keys_as_named({read[0].key})}) {
    const auto found = os::swap_records(d / "p", kRecorded, target);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, swap.record);
    EXPECT_EQ(found[0].key, read[0].key);
  }
  EXPECT_TRUE(os::swap_records(d / "p", kRecorded, os::StashTarget::by_keys_as_named({key})).empty());
}

// A swap that keeps the old folder: the new one takes the target's name and the old one the name
// the caller picks (picked again when that name is taken meanwhile); nothing else is left beside.
TEST(FolderSwap, AKeepingSwapKeepsTheOldFolderUnderItsNewName) {
  constexpr os::SwapNames kKeeping{".x-staging-", ".x-stash-", ".x-kept-"};
  TempDir d;
  write_file(d / "p/world/f", "old");
  write_file(d / "p/world copy/f", "taken");
  std::vector<std::string> picked;
  std::vector<fs::path> told;
  const auto swap =
      os::plan_keeping_swap(d / "p/world", kKeeping, "k-1",
                            {[&](const fs::path& parent, std::string_view target) -> std::optional<std::string> {
                               EXPECT_EQ(parent, d / "p");
                               picked.push_back(std::string(target) + (picked.empty() ? " copy" : " copy 2"));
                               return picked.back();
                             },
                             [&](const fs::path& kept) { told.push_back(kept); }});
  EXPECT_TRUE(swap.stash.filename().string().starts_with(".x-kept-")) << swap.stash;
  write_file(swap.staging / "f", "new");
  ASSERT_TRUE(os::swap_in_staged_folder(swap));
  EXPECT_EQ(picked, (std::vector<std::string>{"world copy", "world copy 2"}));
  EXPECT_EQ(told, std::vector<fs::path>{d / "p/world copy 2"});
  EXPECT_EQ(folders_with_content(d / "p"),
            (std::vector<std::string>{"world copy 2=old", "world copy=taken", "world=new"}));
}

// What a kill at each moment of a keeping swap leaves, and what the next recovery makes of it:
// before the commit the old folder goes back; after it both stay, the old one under the name the
// caller picks, and without a namer it waits under its stash name; it is never deleted.
TEST(FolderSwap, RecoveryOfAKeepingSwapNeverDeletesTheOldFolder) {
  constexpr os::SwapNames kKeeping{".x-staging-", ".x-stash-", ".x-kept-"};
  const std::string dead = torv::testing::instance_tag(torv::testing::ended_process_id(), 1);
  torv::testing::LiveChild child;
  const std::string live = torv::testing::instance_tag(child.pid(), torv::testing::start_time_of(child.pid()));
  const std::string kept = ".x-kept-{}.k-1.world", staging = ".x-staging-{}.k-1";
  struct Case {
    const char* moment;
    std::string owner;
    bool namer;
    std::vector<std::pair<std::string, std::string>> before;  // folder ("{}": the owner), content
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"while unpacking", dead, true, {{"world", "old"}, {staging, "part"}}, {"world=old"}},
      {"between the renames", dead, true, {{kept, "old"}, {staging, "new"}}, {"world=old"}},
      {"before the old folder was named",
       dead,
       true,
       {{kept, "old"}, {"world", "new"}},
       {"world=new", "world-kept=old"}},
      {"with no namer", dead, false, {{kept, "old"}, {"world", "new"}}, {".x-kept-{}.k-1.world=old", "world=new"}},
      {"a target made beside the swap",
       dead,
       true,
       {{kept, "old"}, {staging, "new"}, {"world", "other"}},
       {".x-kept-{}.k-1.world=old", ".x-staging-{}.k-1=new", "world=other"}},
      {"a live process's swap",
       live,
       true,
       {{kept, "old"}, {"world", "new"}},
       {".x-kept-{}.k-1.world=old", "world=new"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (const auto& [folder, content] : c.before)
      write_file(d / fmt::format(fmt::runtime(folder), c.owner) / "f", content);
    os::KeptName namer;
    if (c.namer)
      namer = [](const fs::path&, std::string_view target) {
        return std::optional<std::string>(std::string(target) + "-kept");
      };
    os::recover_folder_swaps(d.path(), kKeeping, os::StashTarget::by_keys({"k-1"}), namer);
    std::vector<std::string> after;
    for (const auto& a : c.after) after.push_back(fmt::format(fmt::runtime(a), c.owner));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(folders_with_content(d.path()), after) << c.moment;
  }
}
