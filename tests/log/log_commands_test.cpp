/*
 * Runs the log commands by name through a test app and checks the answer text, which starts with
 * "ok:" and JSON or with "err:" and a message. The fixture writes log files, fixes their
 * modification times and inserts the database rows that tie the folders to a profile or instance.
 * The tests then list, read and summarise those files. Reading and crash parsing must refuse the
 * same paths, so the confinement test sends each path through both.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/state/db.hpp"
#include "tests/support/test_app.hpp"

namespace torv::app {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Sets access and modification time to a whole second. ASSERT_EQ needs a void function and on
// failure returns from this helper only, so the caller carries on.
void set_mtime(const fs::path& p, std::int64_t secs) {
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Escapes nothing, so the result is valid JSON only for text without quotes, backslashes or
// control characters.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A data directory with one profile (game directory profiles/p1/.minecraft) and one mod
// instance (instances/i1), each with a few log files.
class LogCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(profile_root / ".minecraft/logs");
    fs::create_directories(profile_root / ".minecraft/crash-reports");
    fs::create_directories(instance_dir / "server/logs");
    write_file(latest, "first\r\nsecond --accessToken tok123 x\r\nthird\r\n");
    // The time is set after the write, because writing would move it to the present.
    set_mtime(latest, 200);
    write_file(crash,
               "---- Minecraft Crash Report ----\nTime: 2026-12-17 07:00\n"
               "Description: accessToken: \"abcdefgh12345\" broke\n\njava.lang.IllegalStateException: boom\n");
    set_mtime(crash, 300);
    write_file(server_log, "[Server] Done\n");
    set_mtime(server_log, 100);
    auto ok = app.state().db->with([&](state::Connection& c) -> Result<void> {
      TORV_TRY_VOID(c.execute("INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('p1','P','1.21',?1)",
                              (profile_root / ".minecraft").string()));
      // Row i2 names a folder that is not created here, while i1 names the one made above.
      TORV_TRY_VOID(
          c.execute("INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, "
                    "mod_name, instance_dir) VALUES ('i1','I','g',1,'1.21','fabric','m',?1), "
                    "('i2','I','g',1,'1.21','fabric','m',?2)",
                    instance_dir.string(), (app.data_dir() / "instances/i2").string()));
      return {};
    });
    ASSERT_TRUE(ok) << ok.error().display();
  }

  // The extra text goes in before the closing brace, so it has to start with a comma, as in
  // ,"maxLines":2.
  std::string read(const fs::path& p, const std::string& extra = "") {
    return app.call("read_log_file", "{\"path\":" + quoted(p.string()) + extra + "}");
  }
  std::string crash_summary(const fs::path& p) {
    return app.call("parse_crash_report", "{\"path\":" + quoted(p.string()) + "}");
  }

  // Members are initialised in the order they are declared, so app must stay first: the paths
  // below are built from its data directory.
  testing::TestApp app;
  fs::path profile_root = app.data_dir() / "profiles/p1";
  fs::path instance_dir = app.data_dir() / "instances/i1";
  fs::path latest = profile_root / ".minecraft/logs/latest.log";
  fs::path crash = profile_root / ".minecraft/crash-reports/crash-1.txt";
  fs::path server_log = instance_dir / "server/logs/latest.log";
};

TEST_F(LogCommands, Listings) {
  // Newest first: the crash report at 300 comes before latest.log at 200, although they lie in
  // different folders.
  EXPECT_EQ(app.call("get_profile_logs", R"({"profileId":"p1"})"),
            "ok:[{\"path\":" + quoted(crash.string()) +
                ",\"name\":\"crash-1.txt\",\"size\":" + std::to_string(fs::file_size(crash)) +
                ",\"modified\":300,\"is_crash_report\":true}," + "{\"path\":" + quoted(latest.string()) +
                ",\"name\":\"latest.log\",\"size\":" + std::to_string(fs::file_size(latest)) +
                ",\"modified\":200,\"is_crash_report\":false}]");
  EXPECT_EQ(app.call("get_instance_logs", R"({"instanceId":"i1"})"),
            "ok:[{\"path\":" + quoted(server_log.string()) +
                ",\"name\":\"latest.log\",\"size\":14,\"modified\":100,\"is_crash_report\":false}]");
  // An instance whose folder is gone has no logs; ids match byte for byte.
  EXPECT_EQ(app.call("get_instance_logs", R"({"instanceId":"i2"})"), "ok:[]");
  EXPECT_EQ(app.call("get_instance_logs", R"({"instanceId":"I1"})"), "err:Instance I1 not found");
  EXPECT_EQ(app.call("get_profile_logs", R"({"profileId":"nope"})"), "err:Profile nope not found");
  // rfind with position 0 can match only at the start, so the end of the message is left open.
  EXPECT_EQ(app.call("get_profile_logs", "{}").rfind("err:invalid args `profileId` for command `get_profile_logs`", 0),
            0u);
}

TEST_F(LogCommands, ReadLogFile) {
  // The answer is JSON, so the file's CR and LF show up as backslash escapes.
  EXPECT_EQ(read(latest), "ok:\"first\\r\\nsecond --accessToken <redacted> x\\r\\nthird\\r\\n\"");
  EXPECT_EQ(read(latest, ",\"maxLines\":null"), read(latest));
  EXPECT_EQ(read(latest, ",\"maxLines\":3"), read(latest));
  // The file has three lines. A limit of 3 cuts nothing and keeps the CRLFs, while 2 drops
  // "first", joins the rest with LF and leaves off the final line ending.
  EXPECT_EQ(read(latest, ",\"maxLines\":2"), "ok:\"second --accessToken <redacted> x\\nthird\"");
  EXPECT_EQ(read(latest, ",\"maxLines\":0"), "ok:\"\"");
  for (const char* bad : {",\"maxLines\":-1", ",\"maxLines\":1.5", ",\"maxLines\":\"2\""}) {
    EXPECT_EQ(read(latest, bad).rfind("err:invalid args `maxLines` for command `read_log_file`", 0), 0u) << bad;
  }
  EXPECT_EQ(read(profile_root / ".minecraft/logs/gone.log"), "err:IO error: No such file or directory (os error 2)");
  // The length of 4 is needed because a plain C string would end at the zero byte. The text is
  // invalid since 0x8b cannot start a UTF-8 character.
  write_file(profile_root / ".minecraft/logs/old.log.gz", std::string("\x1f\x8b\x08\x00", 4));
  EXPECT_EQ(read(profile_root / ".minecraft/logs/old.log.gz"), "err:IO error: stream did not contain valid UTF-8");
}

TEST_F(LogCommands, PathsOutsideTheLogFoldersAreRefused) {
  testing::TempDir outside;
  write_file(outside / "secret.txt", "secret\n");
  fs::create_symlink(outside / "secret.txt", profile_root / ".minecraft/logs/link.log");
  write_file(profile_root / ".minecraft/options.txt", "x\n");
  write_file(app.data_dir() / "instances/stray/.minecraft/logs/x.log", "no row\n");
  // The stray folder has the right layout but no database row. In the last path the four ".."
  // steps climb from logs over .minecraft, p1 and profiles to the data directory, so it names the
  // same data.db as the fourth entry.
  const fs::path refused[] = {
      outside / "secret.txt",
      profile_root / ".minecraft/logs/link.log",
      profile_root / ".minecraft/options.txt",
      app.data_dir() / "data.db",
      app.data_dir() / "instances/stray/.minecraft/logs/x.log",
      profile_root / ".minecraft/logs/../../../../data.db",
  };
  for (const auto& p : refused) {
    // The message repeats the path as it was asked for, so for link.log it does not give away the
    // target.
    const std::string reason = "Not a log or crash-report file of a profile or instance: " + p.string();
    EXPECT_EQ(read(p), "err:IO error: " + reason) << p;
    EXPECT_EQ(crash_summary(p), "err:" + reason) << p;
  }
}

// A logs folder that is a link: the listing shows a file exactly when the reader opens it, so a
// link out of the data directory lists nothing and one inside it lists what it holds.
TEST_F(LogCommands, ListingAndReadingAgreeOnLinkedLogFolders) {
  testing::TempDir outside;
  write_file(outside / "logs/latest.log", "outside\n");
  write_file(app.data_dir() / "shared-logs/latest.log", "shared\n");
  const fs::path out_root = app.data_dir() / "profiles/p2", in_root = app.data_dir() / "profiles/p3";
  fs::create_directories(out_root / ".minecraft/crash-reports");
  fs::create_directories(in_root / ".minecraft");
  write_file(out_root / ".minecraft/crash-reports/crash-2.txt", "Description: here\n");
  fs::create_symlink(outside / "logs", out_root / ".minecraft/logs");
  fs::create_symlink(app.data_dir() / "shared-logs", in_root / ".minecraft/logs");
  ASSERT_TRUE(app.state().db->with([&](state::Connection& c) {
    return c.execute(
        "INSERT INTO profile (id, name, mc_version, game_dir) VALUES ('p2','P','1.21',?1), "
        "('p3','P','1.21',?2)",
        (out_root / ".minecraft").string(), (in_root / ".minecraft").string());
  }));

  struct Case {
    const char* profile;
    std::vector<std::string> names;
  };
  // p2 keeps its crash report although its logs link leads outside, and p3 lists its linked log
  // although it has no crash-reports folder.
  const Case cases[] = {{"p2", {"crash-2.txt"}}, {"p3", {"latest.log"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto listed = app.call("get_profile_logs", std::string(R"({"profileId":")") + c.profile + "\"}");
    ASSERT_EQ(listed.rfind("ok:", 0), 0u) << listed;
    std::vector<std::string> names;
    // Each listed path goes back to the reader unchanged, so an entry that the reader refuses
    // fails the test.
    for (const auto& e : nlohmann::json::parse(listed.substr(3))) {
      names.push_back(e.at("name").get<std::string>());
      const std::string text = read(e.at("path").get<std::string>());
      EXPECT_EQ(text.rfind("ok:", 0), 0u) << e.at("path") << ": " << text;
    }
    EXPECT_EQ(names, c.names);
  }
  // The reader refuses the file the listing leaves out.
  EXPECT_EQ(read(out_root / ".minecraft/logs/latest.log").rfind("err:IO error: Not a log or crash-report file", 0), 0u);
}

TEST_F(LogCommands, ParseCrashReport) {
  // The summary is redacted as the file is.
  EXPECT_EQ(crash_summary(crash),
            "ok:{\"description\":\"accessToken: \\\"<redacted>\\\" broke\","
            "\"exception\":\"java.lang.IllegalStateException: boom\",\"mc_version\":null,"
            "\"timestamp\":\"2026-12-17 07:00\"}");
  // Failures carry the system's words without the "IO error: " prefix.
  EXPECT_EQ(crash_summary(profile_root / ".minecraft/crash-reports/gone.txt"),
            "err:No such file or directory (os error 2)");
  write_file(profile_root / ".minecraft/crash-reports/bad.txt", "Description: \xFF\n");
  EXPECT_EQ(crash_summary(profile_root / ".minecraft/crash-reports/bad.txt"), "err:stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace torv::app
