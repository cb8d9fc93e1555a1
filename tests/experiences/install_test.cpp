#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "core/os/owner.hpp"
#include "core/util/os_error.hpp"
#include "tests/experiences/experiences_support.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

using namespace torv;
using namespace torv::experience_testing;
using fakes::FakeExperienceFile;
using fakes::FakeRevision;

namespace fs = std::filesystem;

namespace {

using Install = PlatformApp;

std::string progress(const std::string& id, const std::string& stage, const std::string& message, std::uint64_t done,
                     std::uint64_t total) {
  std::string stage_json =
      stage == "Downloading" ? R"({"Downloading":{"bytes_total":)" + std::to_string(total) + "}}" : "\"" + stage + "\"";
  return R"({"experience_id":")" + id + R"(","stage":)" + stage_json + R"(,"message":)" +
         (message.empty() ? "null" : "\"" + message + "\"") + R"(,"bytes_done":)" + std::to_string(done) +
         R"(,"bytes_total":)" + std::to_string(total) + "}";
}

FakeExperienceFile file(const std::string& path, std::size_t size, const std::string& client = "required") {
  return {path, std::string(size, static_cast<char>('a' + size % 26)), client, false, std::nullopt};
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

TEST_F(Install, FirstInstallThenLaterRevision) {
  sign_in();
  FakeRevision r1{
      "rev-1",
      "Demo",
      "torv-fake-1.0",
      "fabric",
      {file("config/extra/a.jar", 3), file("b.jar", 5, "optional"), file("server-only.jar", 7, "unsupported")},
      {}};
  FakeRevision r2{"rev-2", "Demo Two", "torv-fake-1.1", "neoforge", {file("c.jar", 4)}, {}};
  experiences().add("exp-1", {r1});

  auto first = app->call("install_experience", R"({"experienceId":"exp-1","revisionId":null})");
  auto p = profile_of("exp-1");
  ASSERT_TRUE(p) << first;
  EXPECT_EQ(first, R"(ok:{"experience_id":"exp-1","revision_id":"rev-1","profile_id":")" + p->id +
                       R"(","installed_files":2})");
  EXPECT_EQ(fs::path(p->game_dir), app->data_dir() / "profiles" / p->id / ".minecraft");
  EXPECT_EQ(p->status, profile::InstanceStatus::Stopped);
  EXPECT_EQ(p->loader, profile::LoaderKind::Fabric);
  EXPECT_EQ(p->loader_version, std::nullopt);
  EXPECT_EQ(files_in(fs::path(p->game_dir) / "mods"), (std::vector<std::string>{"a.jar", "b.jar"}));
  std::vector<std::string> names(6, "experience-install-progress");
  names.push_back("experiences-changed");
  EXPECT_EQ(event_names(), names);
  EXPECT_EQ(payloads("experience-install-progress"),
            (std::vector<std::string>{
                progress("exp-1", "FetchingManifest", "", 0, 0), progress("exp-1", "Downloading", "", 0, 8),
                progress("exp-1", "Downloading", "a.jar", 3, 8), progress("exp-1", "Downloading", "b.jar", 8, 8),
                progress("exp-1", "Installing", "", 8, 8), progress("exp-1", "Done", "", 8, 8)}));
  EXPECT_EQ(payloads("experiences-changed"), std::vector<std::string>{"{}"});
  // No revision asked: no query at all.
  auto manifest_requests = platform.server().requests();
  EXPECT_EQ(manifest_requests.front().query, "");

  // A later revision: same profile, new name, version and loader, loader version cleared, mods
  // replaced, everything outside mods kept.
  db([&](state::Connection& c) { return profile::set_profile_loader_version(c, p->id, "0.16.0"); });
  write_file(fs::path(p->game_dir) / "saves" / "w" / "level.dat", "world");
  write_file(fs::path(p->game_dir) / "mods" / "stray.jar", "stray");
  experiences().add("exp-1", {r1, r2});
  app->events().clear();
  platform.server().clear_log();
  auto second = app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-2 &x"})");
  EXPECT_EQ(second, R"(err:HTTP error: get_experience_manifest (404 Not Found): {"error":"revision not found"})");
  EXPECT_EQ(platform.server().requests().front().query, "revision_id=rev-2%20%26x");
  EXPECT_EQ(
      app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-2"})"),
      R"(ok:{"experience_id":"exp-1","revision_id":"rev-2","profile_id":")" + p->id + R"(","installed_files":1})");
  auto after = profile_of("exp-1");
  EXPECT_EQ(after->id, p->id);
  EXPECT_EQ(after->game_dir, p->game_dir);
  EXPECT_EQ(after->name, "Demo Two");
  EXPECT_EQ(after->mc_version, "torv-fake-1.1");
  EXPECT_EQ(after->loader, profile::LoaderKind::NeoForge);
  EXPECT_EQ(after->loader_version, std::nullopt);
  EXPECT_EQ(after->source_experience_revision_id, "rev-2");
  EXPECT_EQ(files_in(fs::path(p->game_dir) / "mods"), std::vector<std::string>{"c.jar"});
  EXPECT_TRUE(fs::exists(fs::path(p->game_dir) / "saves" / "w" / "level.dat"));
  EXPECT_EQ(install_row("exp-1")->revision_id, "rev-2");
}

// The third of five files does not match its digest: the install stops there and the profile
// keeps the earlier revision whole (its mods, its row and the install row); no list change is
// announced and nothing of the new revision stays beside the mods folder.
TEST_F(Install, DigestMismatchStopsPartWay) {
  sign_in();
  FakeRevision good{"rev-1", "Demo", "torv-fake-1.0", "fabric", {file("a.jar", 1)}, {}};
  FakeRevision bad{"rev-2",
                   "Demo",
                   "torv-fake-1.0",
                   "fabric",
                   {file("a.jar", 1), file("b.jar", 2), file("c.jar", 3), file("d.jar", 4), file("e.jar", 5)},
                   {}};
  bad.files[2].wrong_digest = true;
  bad.files[2].client = "optional";
  experiences().add("exp-1", {good, bad});
  ASSERT_TRUE(app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-1"})").starts_with("ok:"));
  app->events().clear();

  EXPECT_EQ(app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-2"})"),
            "err:Experience error: c.jar: sha512 mismatch, refusing to install");
  auto p = profile_of("exp-1");
  EXPECT_EQ(files_in(fs::path(p->game_dir) / "mods"), (std::vector<std::string>{"a.jar"}));
  EXPECT_EQ(payloads("experience-install-progress").back(), progress("exp-1", "Failed", "c.jar: hash mismatch", 3, 15));
  EXPECT_TRUE(payloads("experiences-changed").empty());
  EXPECT_EQ(install_row("exp-1")->revision_id, "rev-1");
  EXPECT_EQ(p->source_experience_revision_id, "rev-1");
  EXPECT_EQ(files_in(p->game_dir), std::vector<std::string>{"mods"});
}

// What a re-install killed midway leaves beside the mods folder: the next install puts the old
// revision's mods back under their record before it goes on, so the profile never plays an empty
// or half-filled mods folder under a record that names a revision.
TEST_F(Install, KilledReinstallLeavesTheOldRevisionOrTheNew) {
  sign_in();
  FakeRevision r1{"rev-1", "Demo", "torv-fake-1.0", "fabric", {file("a.jar", 1)}, {}};
  FakeRevision broken{"rev-2", "Demo", "torv-fake-1.0", "fabric", {file("b.jar", 2), file("c.jar", 3)}, {}};
  broken.files[1].wrong_digest = true;
  FakeRevision r3{"rev-3", "Demo", "torv-fake-1.0", "fabric", {file("d.jar", 4)}, {}};
  experiences().add("exp-1", {r1, broken, r3});
  ASSERT_TRUE(app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-1"})").starts_with("ok:"));
  const fs::path game = profile_of("exp-1")->game_dir;
  const int dead = torv::testing::ended_process_id();

  // Killed between the two renames (the old mods in the stash, no mods folder) with a staging
  // folder of another killed install beside it.
  fs::rename(game / "mods", game / fmt::format(".mods-stash-{}-experience-mods", dead));
  write_file(game / fmt::format(".mods-staging-{}-experience", dead) / "b.jar", "part");
  EXPECT_EQ(app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-2"})"),
            "err:Experience error: c.jar: sha512 mismatch, refusing to install");
  EXPECT_EQ(files_in(game), std::vector<std::string>{"mods"});
  EXPECT_EQ(files_in(game / "mods"), std::vector<std::string>{"a.jar"});
  EXPECT_EQ(install_row("exp-1")->revision_id, "rev-1");
  EXPECT_EQ(profile_of("exp-1")->source_experience_revision_id, "rev-1");

  // Killed after the new mods had moved in, before the stash went: the swap had committed, so the
  // moved-aside mods go and the new ones stay; the next install completes.
  fs::rename(game / "mods", game / fmt::format(".mods-stash-{}-experience-mods", dead));
  write_file(game / "mods" / "b.jar", "new");
  EXPECT_EQ(experiences::sweep_install_leftovers(app->data_dir()), 1u);
  EXPECT_EQ(files_in(game), std::vector<std::string>{"mods"});
  EXPECT_EQ(files_in(game / "mods"), std::vector<std::string>{"b.jar"});
  ASSERT_TRUE(app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-3"})").starts_with("ok:"));
  EXPECT_EQ(files_in(game), std::vector<std::string>{"mods"});
  EXPECT_EQ(files_in(game / "mods"), std::vector<std::string>{"d.jar"});
  EXPECT_EQ(install_row("exp-1")->revision_id, "rev-3");
  EXPECT_EQ(profile_of("exp-1")->source_experience_revision_id, "rev-3");
}

// A re-install whose swap of the mods folder fails (here the old mods cannot move aside: a file
// stands where they go) says so as the swap's failure, not as the staging folder's creation; the
// old revision stays whole under its record and nothing of the new one is left.
TEST_F(Install, AFailedSwapOfTheModsFolderSaysSo) {
  sign_in();
  FakeRevision r1{"rev-1", "Demo", "torv-fake-1.0", "fabric", {file("a.jar", 1)}, {}};
  FakeRevision r2{"rev-2", "Demo", "torv-fake-1.0", "fabric", {file("b.jar", 2)}, {}};
  experiences().add("exp-1", {r1, r2});
  ASSERT_TRUE(app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-1"})").starts_with("ok:"));
  const fs::path game = profile_of("exp-1")->game_dir;
  const std::string stash = ".mods-stash-" + os::own_owner_tag() + ".experience";
  write_file(game / stash, "in the way");

  EXPECT_EQ(app->call("install_experience", R"({"experienceId":"exp-1","revisionId":"rev-2"})"),
            "err:Experience error: replace mods dir: " + torv::util::os_error_text(ENOTDIR));
  EXPECT_EQ(files_in(game), (std::vector<std::string>{stash, "mods"}));
  EXPECT_EQ(files_in(game / "mods"), std::vector<std::string>{"a.jar"});
  EXPECT_EQ(install_row("exp-1")->revision_id, "rev-1");
}

// Refusals before anything is touched: no profile, no folder, no row, and at most the first event.
TEST_F(Install, RefusedBeforeAnyChange) {
  FakeRevision other{"rev-1", "Demo", "torv-fake-1.0", "fabric", {file("a.jar", 1)}, "exp-other"};
  FakeRevision capital{"rev-1", "Demo", "torv-fake-1.0", "Fabric", {file("a.jar", 1)}, {}};
  FakeRevision spaced{"rev-1", "Demo", "torv-fake-1.0", "fabric ", {file("a.jar", 1)}, {}};
  FakeRevision forge{"rev-1", "Demo", "torv-fake-1.0", "forge", {file("a.jar", 1)}, {}};
  experiences().add("exp-a", {other});
  experiences().add("exp-b", {capital});
  experiences().add("exp-c", {spaced});
  experiences().add("exp-d", {forge});
  struct Case {
    std::string id;
    std::string error;
  };
  const Case cases[] = {
      {"exp-a", "Experience error: Manifest experience id mismatch: asked exp-a, got exp-other"},
      {"exp-b", "Experience error: Experiences don't support loader 'Fabric'"},
      {"exp-c", "Experience error: Experiences don't support loader 'fabric '"},
      {"exp-d", "Experience error: Experiences don't support loader 'forge'"},
      {"exp-missing", R"(HTTP error: get_experience_manifest (404 Not Found): {"error":"experience not found"})"},
  };

  // Signed out: the guard's text, no request and no event.
  EXPECT_EQ(app->call("install_experience", R"({"experienceId":"exp-b"})"),
            "err:Not signed in to Quillory. Please sign in again.");
  EXPECT_TRUE(platform.server().requests().empty());
  EXPECT_TRUE(app->events().events().empty());

  sign_in();
  for (const auto& c : cases) {
    app->events().clear();
    EXPECT_EQ(app->call("install_experience", R"({"experienceId":")" + c.id + "\"}"), "err:" + c.error) << c.id;
    EXPECT_EQ(payloads("experience-install-progress"),
              std::vector<std::string>{progress(c.id, "FetchingManifest", "", 0, 0)})
        << c.id;
    EXPECT_EQ(event_names().size(), 1u) << c.id;
    EXPECT_FALSE(profile_of(c.id)) << c.id;
    EXPECT_FALSE(profile_of("exp-other"));
    EXPECT_FALSE(install_row(c.id)) << c.id;
  }
  EXPECT_FALSE(fs::exists(app->data_dir() / "profiles") && !files_in(app->data_dir() / "profiles").empty());

  // A body that is not a manifest envelope.
  experiences().script_manifest_reply(fakes::ScriptedReply{200, R"({"manifest":{}})", "application/json"});
  EXPECT_EQ(app->call("install_experience", R"({"experienceId":"exp-b"})"),
            "err:HTTP error: get_experience_manifest parse: missing field `formatVersion` at line 1 column 14");
}

// Per-file rules: names cut at the last "/" must be plain names, an entry needs an address,
// and only the first address is tried. A refused install leaves the mods folder as it was (here:
// none yet), not the files fetched before the refusal.
TEST_F(Install, FileRules) {
  sign_in();
  struct Case {
    FakeExperienceFile bad;
    std::string error;
  };
  auto with_downloads = [](FakeExperienceFile f, std::vector<std::string> downloads) {
    f.downloads = std::move(downloads);
    return f;
  };
  const Case cases[] = {
      {file("mods/", 1), "Experience error: mods/: invalid file path"},
      {file("", 1), "Experience error: : invalid file path"},
      {file("mods/..", 1), "Experience error: mods/..: invalid file path"},
      {file("mods/.", 1), "Experience error: mods/.: invalid file path"},
      {file("..\\..\\evil.jar", 1), "Experience error: ..\\..\\evil.jar: invalid file path"},
      {with_downloads(file("x.jar", 1), {}), "Experience error: x.jar: no download URL"},
  };
  for (const auto& c : cases) {
    experiences().add("exp-1",
                      {FakeRevision{"rev-1", "Demo", "torv-fake-1.0", "fabric", {file("ok.jar", 2), c.bad}, {}}});
    EXPECT_EQ(app->call("install_experience", R"({"experienceId":"exp-1"})"), "err:" + c.error) << c.bad.path;
    auto p = profile_of("exp-1");
    ASSERT_TRUE(p);
    EXPECT_TRUE(files_in(fs::path(p->game_dir) / "mods").empty()) << c.bad.path;
    EXPECT_FALSE(fs::exists(fs::path(p->game_dir) / "evil.jar"));
  }

  // The second address is never tried, even when the first fails.
  FakeExperienceFile two = file("t.jar", 2);
  std::string real = platform.storage_url("experiences/exp-2/rev-1/t.jar");
  two.downloads = std::vector<std::string>{platform.base_url() + "/storage/missing", real};
  experiences().add("exp-2", {FakeRevision{"rev-1", "Two", "torv-fake-1.0", "neoforge", {two}, {}}});
  auto r = app->call("install_experience", R"({"experienceId":"exp-2"})");
  EXPECT_TRUE(r.starts_with("err:Download error: ")) << r;
  for (const auto& req : platform.server().requests()) EXPECT_NE(req.path, "/storage/experiences/exp-2/rev-1/t.jar");

  // Nothing selected: the folder is emptied and left empty.
  experiences().add("exp-3",
                    {FakeRevision{"rev-1", "Three", "torv-fake-1.0", "fabric", {file("s.jar", 3, "unsupported")}, {}}});
  app->events().clear();
  EXPECT_TRUE(app->call("install_experience", R"({"experienceId":"exp-3"})").ends_with(R"("installed_files":0})"));
  EXPECT_EQ(payloads("experience-install-progress"),
            (std::vector<std::string>{progress("exp-3", "FetchingManifest", "", 0, 0),
                                      progress("exp-3", "Downloading", "", 0, 0),
                                      progress("exp-3", "Installing", "", 0, 0), progress("exp-3", "Done", "", 0, 0)}));
  EXPECT_TRUE(files_in(fs::path(profile_of("exp-3")->game_dir) / "mods").empty());
}

// What installs cut off by a kill left beside a profile's mods folder is mended at the next start:
// the moved-aside mods come back, a half-filled staging folder goes.
TEST(InstallLeftovers, KilledInstallsAreMendedAtStart) {
  torv::testing::TempDir d;
  const int dead = torv::testing::ended_process_id();
  const fs::path game = d / "profiles/p-1/.minecraft";
  write_file(game / fmt::format(".mods-stash-{}-experience-mods", dead) / "a.jar", "old");
  write_file(game / fmt::format(".mods-staging-{}-experience", dead) / "b.jar", "part");

  EXPECT_EQ(experiences::sweep_install_leftovers(d.path()), 2u);
  EXPECT_EQ(files_in(game), std::vector<std::string>{"mods"});
  EXPECT_EQ(files_in(game / "mods"), std::vector<std::string>{"a.jar"});
}
