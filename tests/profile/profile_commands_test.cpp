// The profile commands through the command table, on a whole application state.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/profile/store.hpp"
#include "core/run/registry.hpp"
#include "tests/profile/profile_test_util.hpp"

namespace fs = std::filesystem;
using namespace torv;
using namespace torv::testing;
using Json = nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The keys of a profile reply in the order they are sent. The tests compare the whole vector, so
// adding, dropping or moving a field in the reply means changing this list too.
const std::vector<std::string> kProfileKeys = {"id",
                                               "name",
                                               "mc_version",
                                               "loader",
                                               "loader_version",
                                               "game_dir",
                                               "status",
                                               "last_played_at",
                                               "play_time_secs",
                                               "java_version",
                                               "created_at",
                                               "updated_at",
                                               "source_party_id",
                                               "source_party_deployment_id",
                                               "source_experience_id",
                                               "source_experience_revision_id",
                                               "memory_mb",
                                               "java_args",
                                               "env_vars",
                                               "window_width",
                                               "window_height",
                                               "fullscreen",
                                               "java_path"};

// Takes ordered_json because it keeps the order of the keys as parsed. The plain Json type sorts
// them, and a check of their order would then prove nothing.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Keeps the order of the reply, so the same helper checks both which profiles are listed and how
// they are sorted.
std::vector<std::string> names_of(const ordered_json& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p["name"].get<std::string>());
  return out;
}

// ---- create ------------------------------------------------------------------------------

TEST(CreateProfile, NewProfileHasDefaultsAllKeysAndItsGameDirectory) {
  TestApp app;
  // The name and version are padded to show trimming, and the blank loader version must end up as
  // null, not as an empty text.
  auto p = create(app, "  My World  ", " 1.20.1 ", {{"loaderVersion", "   "}});
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(keys_of(p), kProfileKeys);
  EXPECT_EQ(p["name"], "My World");
  EXPECT_EQ(p["mc_version"], "1.20.1");
  EXPECT_EQ(p["loader"], "vanilla");
  EXPECT_TRUE(p["loader_version"].is_null());
  EXPECT_EQ(p["status"], "stopped");
  EXPECT_EQ(p["play_time_secs"], 0);
  EXPECT_TRUE(p["last_played_at"].is_null());
  EXPECT_TRUE(p["fullscreen"].is_null());
  EXPECT_TRUE(p["source_party_id"].is_null());
  EXPECT_GT(p["created_at"].get<std::int64_t>(), 0);
  const std::string id = p["id"];
  // The pattern is that of a random UUID, version 4: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  const fs::path game_dir = app.data_dir() / "profiles" / id / ".minecraft";
  EXPECT_EQ(p["game_dir"], game_dir.string());
  // The directory exists as soon as the profile does; it does not wait for the first launch.
  EXPECT_TRUE(fs::is_directory(game_dir));
  EXPECT_EQ(count_events(app), 1u);
  EXPECT_EQ(app.events().named("profiles-changed")[0].payload, "{}");
}

TEST(CreateProfile, LoaderNamesAreNormalisedAndCheckedFirst) {
  struct Case {
    Json loader;  // null: key absent
    // True leaves the loader key out of the arguments. False with a null loader sends an explicit
    // null, and both must give vanilla.
    bool absent;
    std::string expect;  // loader text, or "err:..."
  };
  // Loader names are trimmed and lower-cased before they are compared, so " FABRIC " gives fabric.
  // The refusal quotes the normalised text as well: "  Quilt " is reported as quilt.
  const std::vector<Case> cases = {
      {nullptr, true, "vanilla"},
      {nullptr, false, "vanilla"},
      {"", false, "vanilla"},
      {"   ", false, "vanilla"},
      {" FABRIC ", false, "fabric"},
      {"NeoForge", false, "neoforge"},
      {"forge", false, "forge"},
      {"Vanilla", false, "vanilla"},
      {"  Quilt ", false, "err:Unsupported instance loader: quilt"},
  };
  TestApp app;
  for (const auto& c : cases) {
    Json a = {{"name", "P"}, {"mcVersion", "1.20.1"}};
    if (!c.absent) a["loader"] = c.loader;
    auto r = app.call("create_profile", a.dump());
    // An expectation starting with err: is compared with the whole reply; any other is the loader
    // text inside a successful one. All cases share one application, which works because equal
    // names are allowed.
    if (c.expect.rfind("err:", 0) == 0) {
      EXPECT_EQ(r, c.expect) << a.dump();
    } else {
      EXPECT_EQ(ok_json(r)["loader"], c.expect) << a.dump();
    }
  }
  // The loader is checked before the name and the version.
  EXPECT_EQ(app.call("create_profile", R"({"name":"  ","mcVersion":"","loader":"quilt"})"),
            "err:Unsupported instance loader: quilt");
}

TEST(CreateProfile, BlankNameAndVersionAreRefusedButLeaveTheProfilesFolder) {
  TestApp app;
  // The folder is removed first so that its presence after the refusals shows that the create
  // command made it again before it checked the name and version.
  fs::remove_all(app.data_dir() / "profiles");
  // Both values are blank here and the name is the one reported, so it is checked before the
  // version.
  EXPECT_EQ(app.call("create_profile", R"({"name":" \t","mcVersion":"  "})"),
            "err:Instance error: Instance name is required");
  EXPECT_EQ(app.call("create_profile", R"({"name":"A","mcVersion":" \n "})"),
            "err:Instance error: Minecraft version is required");
  EXPECT_TRUE(fs::is_directory(app.data_dir() / "profiles"));
  EXPECT_EQ(ok_json(app.call("list_profiles")).size(), 0u);
  EXPECT_EQ(count_events(app), 0u);
  // Missing arguments never reach the operation.
  EXPECT_EQ(app.call("create_profile", R"({"name":"A"})").rfind("err:invalid args `mcVersion`", 0), 0u);
}

TEST(CreateProfile, SameNameTwiceAndUnknownVersionsAreAccepted) {
  TestApp app;
  // The version is stored without being looked up anywhere, so a made-up one is accepted. Names
  // need not be unique either, since the id is what tells profiles and their folders apart.
  auto a = create(app, "Twin", "99.99-nonexistent", {{"loaderVersion", "0.15.0"}});
  auto b = create(app, "Twin", "99.99-nonexistent");
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_NE(a["game_dir"], b["game_dir"]);
  EXPECT_EQ(a["loader_version"], "0.15.0");  // kept although the profile is vanilla
}

TEST(CreateProfile, UnusableProfilesFolderFailsBeforeAnythingIsStored) {
  TestApp app;
  fs::remove_all(app.data_dir() / "profiles");
  // A plain file now sits where the folder should be, so the directory cannot be created, whoever
  // runs the test.
  write_file(app.data_dir() / "profiles", "not a folder");
  auto r = app.call("create_profile", R"({"name":"A","mcVersion":"1.20.1"})");
  EXPECT_EQ(r.rfind("err:Create instances directory: ", 0), 0u) << r;
  // Counts the table directly, because list_profiles leaves some rows out and an empty listing
  // would not prove that nothing was stored.
  auto n = app.state().db->with(
      [](state::Connection& c) { return c.query_one<std::int64_t>("SELECT COUNT(*) FROM profile"); });
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(count_events(app), 0u);
}

// ---- list --------------------------------------------------------------------------------

TEST(ListProfiles, NewestLaunchOrCreationFirstThenNameIgnoringCase) {
  TestApp app;
  auto a = create(app, "A");
  auto b = create(app, "B");
  auto c = create(app, "C");
  auto alpha = create(app, "alpha");
  auto beta = create(app, "Beta");
  // The times that decide the order are 200 for B from its creation, 100 for A and 50 for C from
  // their launches, and 20 for alpha and Beta. A and C share a creation time of 10, so sorting by
  // creation alone would put them last. The tie at 20 falls to the name: ignoring case alpha comes
  // first, while a plain byte order would put Beta ahead.
  exec_sql(app, "UPDATE profile SET created_at = 10, last_played_at = 100 WHERE id = '" + a["id"].get<std::string>() +
                    "';UPDATE profile SET created_at = 200 WHERE id = '" + b["id"].get<std::string>() +
                    "';UPDATE profile SET created_at = 10, last_played_at = 50 WHERE id = '" +
                    c["id"].get<std::string>() + "';UPDATE profile SET created_at = 20 WHERE id IN ('" +
                    alpha["id"].get<std::string>() + "','" + beta["id"].get<std::string>() + "');");
  auto list = ok_json(app.call("list_profiles"));
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"B", "A", "C", "alpha", "Beta"}));
  for (const auto& p : list) EXPECT_EQ(keys_of(p), kProfileKeys);
}

TEST(ListProfiles, LeavesOutExperienceProfilesAndFailsWholeOnAnUnreadableRow) {
  TestApp app;
  // With no profiles the reply is an empty array, not null and not an error.
  EXPECT_EQ(app.call("list_profiles"), "ok:[]");
  // Goes through the store to get a row with a source experience. The row exists, yet the listing
  // stays empty.
  auto exp = app.state().db->with([&](state::Connection& c) {
    return profile::create_experience_profile(c, app.data_dir() / "profiles", "Exp", "1.20.1",
                                              profile::LoaderKind::Fabric, std::nullopt, "exp-1", "rev-1");
  });
  ASSERT_TRUE(exp) << exp.error().display();
  EXPECT_EQ(app.call("list_profiles"), "ok:[]");
  auto mine = create(app, "Mine");
  EXPECT_EQ(names_of(ok_json(app.call("list_profiles"))), (std::vector<std::string>{"Mine"}));

  // Written by SQL because the settings command refuses a negative amount. One row that cannot be
  // read fails the whole listing, so a damaged profile is reported and does not silently vanish
  // from the list.
  exec_sql(app, "UPDATE profile SET memory_mb = -1 WHERE id = '" + mine["id"].get<std::string>() + "'");
  auto r = app.call("list_profiles");
  EXPECT_EQ(r.rfind("err:Database error: ", 0), 0u) << r;
}

// ---- rename ------------------------------------------------------------------------------

TEST(RenameProfile, TrimsKeepsIdAndFolderAndEmits) {
  TestApp app;
  auto p = create(app, "Old");
  const std::string id = p["id"];
  // Setting the time back to 1 makes the update visible at once, without waiting for the clock to
  // move on from the create.
  exec_sql(app, "UPDATE profile SET updated_at = 1 WHERE id = '" + id + "'");
  // Trimming touches the ends only; the two spaces inside the name are kept.
  auto r = ok_json(app.call("rename_profile", args({{"profileId", id}, {"name", "  New  name \t"}})));
  EXPECT_EQ(r["name"], "New  name");
  EXPECT_EQ(r["id"], id);
  EXPECT_EQ(r["game_dir"], p["game_dir"]);
  EXPECT_GT(r["updated_at"].get<std::int64_t>(), 1);
  // One event from the create and one from the rename.
  EXPECT_EQ(count_events(app), 2u);
  // The same name again still succeeds and emits.
  ok_json(app.call("rename_profile", args({{"profileId", id}, {"name", "New  name"}})));
  EXPECT_EQ(count_events(app), 3u);
}

TEST(RenameProfile, RefusalsCheckTheNameBeforeTheId) {
  TestApp app;
  auto p = create(app, "Keep");
  const std::string id = p["id"];
  EXPECT_EQ(app.call("rename_profile", args({{"profileId", id}, {"name", " \n\t "}})),
            "err:Instance error: Instance name is required");
  EXPECT_EQ(app.call("rename_profile", args({{"profileId", "nope"}, {"name", "X"}})),
            "err:Instance error: Instance not found");
  // Both arguments are wrong here, and the reply about the name shows which check runs first.
  EXPECT_EQ(app.call("rename_profile", args({{"profileId", "nope"}, {"name", " "}})),
            "err:Instance error: Instance name is required");
  EXPECT_EQ(names_of(ok_json(app.call("list_profiles"))), (std::vector<std::string>{"Keep"}));
  EXPECT_EQ(count_events(app), 1u);  // only the create
}

// ---- launch settings ---------------------------------------------------------------------

TEST(UpdateProfileSettings, RangesAreCheckedInOrderBeforeAnyStore) {
  TestApp app;
  const std::string id = create(app, "S")["id"];
  const std::string mem = "err:Memory must be between 512 MB and 64 GB.";
  const std::string win = "err:Window size must be between 240 and 15360 pixels.";
  // One save and its expected outcome. The cases run in turn against the same profile, so their
  // order decides what is stored at the end.
  struct Case {
    Json overrides;
    std::string expect;  // "ok" or the error reply
  };
  // The limits are inclusive: 512 and 65536 pass, 511 and 65537 fail. Width and height are each
  // checked on their own, so a good width of 800 does not rescue a height of 100, and one may be
  // sent without the other. In the last case both kinds are out of range and the memory text wins.
  const std::vector<Case> cases = {
      {{{"memory_mb", 512}}, "ok"},
      {{{"memory_mb", 65536}}, "ok"},
      {{{"memory_mb", 511}}, mem},
      {{{"memory_mb", 65537}}, mem},
      {{{"window_width", 240}, {"window_height", 15360}}, "ok"},
      {{{"window_width", 239}}, win},
      {{{"window_width", 15361}}, win},
      {{{"window_width", 800}, {"window_height", 100}}, win},
      {{{"memory_mb", 1}, {"window_width", 1}}, mem},
  };
  for (const auto& c : cases) {
    // Counting from before each call keeps the check independent of earlier cases: an accepted
    // save adds one event, a refused one adds none.
    auto before = count_events(app);
    auto r = app.call("update_profile_settings", args({{"profileId", id}, {"overrides", c.overrides}}));
    if (c.expect == "ok") {
      EXPECT_EQ(r.rfind("ok:", 0), 0u) << c.overrides.dump() << " " << r;
      EXPECT_EQ(count_events(app), before + 1);
    } else {
      EXPECT_EQ(r, c.expect) << c.overrides.dump();
      EXPECT_EQ(count_events(app), before);
    }
  }
  // A refused save changed nothing: the last good save (width/height) is what is stored.
  auto p = ok_json(app.call("list_profiles"))[0];
  EXPECT_EQ(p["window_width"], 240);
  // The earlier good saves of memory are gone because the later save of width and height did not
  // mention it, and a key left out is cleared.
  EXPECT_TRUE(p["memory_mb"].is_null());
}

TEST(UpdateProfileSettings, EverySaveReplacesAllSevenAndTrimsTexts) {
  TestApp app;
  const std::string id = create(app, "S")["id"];
  // A complete save to start from, so that the later ones have something to clear. The unknown key
  // is ignored and does not make the arguments invalid.
  auto full = ok_json(app.call("update_profile_settings", args({{"profileId", id},
                                                                {"overrides",
                                                                 {{"memory_mb", 4096},
                                                                  {"java_args", "  -Da=1  -Db=2 "},
                                                                  {"env_vars", "\n A=1\nB = 2 \n"},
                                                                  {"window_width", 1280},
                                                                  {"window_height", 720},
                                                                  {"fullscreen", false},
                                                                  {"java_path", " /opt/java "},
                                                                  {"unknown_key", 1}}}})));
  EXPECT_EQ(full["memory_mb"], 4096);
  EXPECT_EQ(full["java_args"], "-Da=1  -Db=2");
  // The text is trimmed as a whole, not line by line, so the spaces around the equals sign and the
  // line break between the entries remain.
  EXPECT_EQ(full["env_vars"], "A=1\nB = 2");
  EXPECT_EQ(full["fullscreen"], false);
  EXPECT_EQ(full["java_path"], "/opt/java");

  // Sending one key does not patch one setting. The other six go back to null, so a caller that
  // wants to keep them must send them again.
  auto only_memory =
      ok_json(app.call("update_profile_settings", args({{"profileId", id}, {"overrides", {{"memory_mb", 2048}}}})));
  EXPECT_EQ(only_memory["memory_mb"], 2048);
  for (const char* k : {"java_args", "env_vars", "window_width", "window_height", "fullscreen", "java_path"})
    EXPECT_TRUE(only_memory[k].is_null()) << k;

  // A blank text and an explicit null are both stored as null, the same as a key left out.
  auto blank = ok_json(app.call(
      "update_profile_settings",
      args({{"profileId", id}, {"overrides", {{"java_args", "   "}, {"memory_mb", nullptr}, {"fullscreen", true}}}})));
  EXPECT_TRUE(blank["java_args"].is_null());
  EXPECT_TRUE(blank["memory_mb"].is_null());
  EXPECT_EQ(blank["fullscreen"], true);

  // An empty object is a valid save that clears all seven settings.
  auto cleared = ok_json(app.call("update_profile_settings", args({{"profileId", id}, {"overrides", Json::object()}})));
  for (const auto& k :
       {"memory_mb", "java_args", "env_vars", "window_width", "window_height", "fullscreen", "java_path"})
    EXPECT_TRUE(cleared[k].is_null()) << k;
  // One create and four saves.
  EXPECT_EQ(count_events(app), 5u);
}

TEST(UpdateProfileSettings, UnknownIdAndUndecodableValues) {
  TestApp app;
  // This profile is never addressed. Its create gives the single event expected at the end, so any
  // event from the failing calls would show.
  create(app, "S");
  EXPECT_EQ(app.call("update_profile_settings", args({{"profileId", "missing"}, {"overrides", Json::object()}})),
            "err:Instance error: Instance not found");
  // The values cover a negative number, a fraction, a text, 4294967296, which is one more than 32
  // unsigned bits can hold, a number in place of a boolean and a number in place of a text.
  for (const Json& bad : {Json{{"memory_mb", -1}}, Json{{"memory_mb", 1.5}}, Json{{"memory_mb", "2048"}},
                          Json{{"memory_mb", 4294967296LL}}, Json{{"fullscreen", 1}}, Json{{"java_args", 3}}}) {
    // The id is unknown as well, so the reply about overrides shows that the arguments are decoded
    // before the profile is looked up.
    auto r = app.call("update_profile_settings", args({{"profileId", "missing"}, {"overrides", bad}}));
    EXPECT_EQ(r.rfind("err:invalid args `overrides`", 0), 0u) << bad.dump() << " " << r;
  }
  EXPECT_EQ(count_events(app), 1u);
}

// ---- delete ------------------------------------------------------------------------------

TEST(DeleteProfile, RemovesRowFolderAndModRows) {
  TestApp app;
  auto p = create(app, "Doomed");
  const std::string id = p["id"];
  // A file several levels down makes the delete remove a filled tree, not just an empty folder.
  write_file(fs::path(p["game_dir"].get<std::string>()) / "saves" / "w" / "level.dat", "x");
  // The mod row belongs to the profile and must go with it; the unfiltered count below would find
  // it if it were left behind.
  exec_sql(app,
           "INSERT INTO profile_modrinth_mod (id, profile_id, project_id, version_id, name, version_number, "
           "file_name, file_path) VALUES ('m1', '" +
               id + "', 'P', 'V', 'Mod', '1', 'm.jar', 'x')");
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), "ok:null");
  EXPECT_FALSE(fs::exists(app.data_dir() / "profiles" / id));
  EXPECT_EQ(app.call("list_profiles"), "ok:[]");
  auto mods = app.state().db->with(
      [](state::Connection& c) { return c.query_one<std::int64_t>("SELECT COUNT(*) FROM profile_modrinth_mod"); });
  EXPECT_EQ(*mods, 0);
  EXPECT_EQ(count_events(app), 2u);
  // Deleting again finds no row, so it is refused and emits nothing: the count stays at two, from
  // the create and the first delete.
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), "err:Instance not found");
  EXPECT_EQ(count_events(app), 2u);
  EXPECT_TRUE(app.state().runs->running_ids().empty());
  EXPECT_FALSE(app.state().runs->contains(id));  // the delete's hold on the id is gone
}

TEST(DeleteProfile, FolderAlreadyGoneOrStatusRunningColumnStillDeletes) {
  TestApp app;
  auto p = create(app, "Gone");
  const std::string id = p["id"];
  // A folder that is already missing is no error, otherwise such a profile could never be removed
  // from the list.
  fs::remove_all(app.data_dir() / "profiles" / id);
  // The status column does not decide whether a profile is running; the registry does. A row left
  // at running would otherwise block its own deletion.
  exec_sql(app, "UPDATE profile SET status = 'running' WHERE id = '" + id + "'");
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), "ok:null");
  EXPECT_EQ(app.call("list_profiles"), "ok:[]");
}

TEST(DeleteProfile, RefusedWhileTheRegistryHoldsTheId) {
  TestApp app;
  auto& runs = *app.state().runs;
  const std::string id = create(app, "Busy")["id"];
  const std::string refused = "err:Stop this instance before deleting it.";

  {  // a launch that has not started its process yet
    // The reservation ends with this block, which frees the id for register_run below.
    auto starting = runs.reserve_launch(id);
    ASSERT_TRUE(starting);
    EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), refused);
  }
  runtime::CancellationToken stop;
  // Unlike the reservation, this hold does not end with a scope. It lasts until remove_run is
  // called with the id and this handle.
  auto handle = runs.register_run(id, stop, 4242);
  ASSERT_TRUE(handle);
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), refused);
  runs.request_run_stop(id);  // stopping but not yet exited
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), refused);
  // An id in the registry without a row still answers the running text.
  runtime::CancellationToken other;
  // The registry is asked before the table. Looking for the row first would answer that the
  // instance was not found. The returned handle is not kept, and the id stays registered all the
  // same.
  ASSERT_TRUE(runs.register_run("no-such-row", other));
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", "no-such-row"}})), refused);

  EXPECT_EQ(names_of(ok_json(app.call("list_profiles"))), (std::vector<std::string>{"Busy"}));
  EXPECT_TRUE(fs::is_directory(app.data_dir() / "profiles" / id / ".minecraft"));
  runs.remove_run(id, handle);
  // The same call that was refused above now succeeds, so the run's registration was the only
  // thing in its way.
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), "ok:null");
}

// Two deletes, or a delete and a duplicate, of one profile at once: the one that finds the other
// delete's hold on the id is told the profile is gone, not to stop a game that does not run.
TEST(DeleteProfile, LoserOfARaceWithADeleteHearsNotFound) {
  TestApp app;
  auto& runs = *app.state().runs;
  const std::string id = create(app, "Going")["id"];
  const std::string other = create(app, "Staying")["id"];
  struct Case {
    const char* command;
    std::string args;
  };
  // Both commands must map a delete in progress to not found, although each has its own text for a
  // running game.
  const Case cases[] = {
      {"delete_profile", args({{"profileId", id}})},
      {"duplicate_profile", args({{"profileId", id}})},
  };
  {
    auto deleting = runs.reserve_delete(id);  // as the winning delete holds it while files go
    ASSERT_TRUE(deleting);
    // Confirms that the registry tells a delete's hold apart from a launch or a run, which is what
    // the choice of error text depends on.
    ASSERT_EQ(runs.run_state(id), run::RunState::Deleting);
    for (const auto& c : cases) EXPECT_EQ(app.call(c.command, c.args), "err:Instance not found") << c.command;
    // A run still answers the running texts.
    runtime::CancellationToken stop;
    // Holds belong to one id each, so a run of the other profile can be registered while the first
    // is being deleted.
    auto handle = runs.register_run(other, stop, 4242);
    ASSERT_TRUE(handle);
    EXPECT_EQ(app.call("delete_profile", args({{"profileId", other}})), "err:Stop this instance before deleting it.");
    EXPECT_EQ(app.call("duplicate_profile", args({{"profileId", other}})),
              "err:Stop this instance before duplicating it.");
    runs.remove_run(other, handle);
  }
  EXPECT_EQ(names_of(ok_json(app.call("list_profiles"))).size(), 2u);  // the losers changed nothing
  // The reservation ended with the block above, so a delete can take the id again. Were it still
  // held, this call would also answer not found.
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), "ok:null");
}

TEST(DeleteProfile, NeverRemovesAFolderOutsideTheProfilesFolder) {
  TestApp app;
  TempDir outside;
  write_file(outside / "important" / "keep.txt", "keep");
  auto p = create(app, "Moved");
  const std::string id = p["id"];
  // The folder above .minecraft is the one a delete would remove, so this path aims it at the
  // folder holding keep.txt. The row is deleted and the call succeeds, but the files stay.
  exec_sql(app, "UPDATE profile SET game_dir = '" + (outside.path() / "important" / ".minecraft").string() +
                    "' WHERE id = '" + id + "'");
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", id}})), "ok:null");
  EXPECT_EQ(read_file(outside / "important" / "keep.txt"), "keep");

  // A profile folder that is a link to somewhere else is not followed either.
  auto q = create(app, "Linked");
  const std::string qid = q["id"];
  fs::remove_all(app.data_dir() / "profiles" / qid);
  // Here the stored path looks right and lies under profiles, so comparing path texts would not be
  // enough: the folder on disk is a link, and what it points to must survive.
  fs::create_directory_symlink(outside / "important", app.data_dir() / "profiles" / qid);
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", qid}})), "ok:null");
  EXPECT_EQ(read_file(outside / "important" / "keep.txt"), "keep");

  // The profiles folder itself is never removed, whatever the stored path says.
  auto r = create(app, "Root");
  // With .minecraft directly under profiles, the folder above it is the profiles folder itself,
  // and removing that would take all the other profiles with it.
  exec_sql(app, "UPDATE profile SET game_dir = '" + (app.data_dir() / "profiles" / ".minecraft").string() +
                    "' WHERE id = '" + r["id"].get<std::string>() + "'");
  // Created before the delete so that its game directory can show whether the shared folder
  // survived.
  auto keep = create(app, "Neighbour");
  EXPECT_EQ(app.call("delete_profile", args({{"profileId", r["id"]}})), "ok:null");
  EXPECT_TRUE(fs::is_directory(fs::path(keep["game_dir"].get<std::string>())));
}

}  // namespace
