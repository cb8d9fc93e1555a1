/*
 * Pins down the texts an error shows to a user and to a developer, and how errors travel through
 * results. Each kind built here by a factory has a display form, often with a prefix, and a debug
 * form that names the kind and quotes its message; equality, the errno factories and the
 * early-return macro are checked on top of these.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using torv::CoreError;

TEST(CoreError, DisplayAndDebugForms) {
  struct Case {
    CoreError error;
    const char* display;
    const char* debug;
  };
  // Display leaves the message as it is, while debug escapes it: quotes and backslashes get a
  // backslash and a newline becomes \n. An empty message still keeps its prefix, down to the
  // trailing space, and the port error takes no message, so its debug form has no parentheses.
  const Case cases[] = {
      {CoreError::io("Permission denied (os error 13)"), "IO error: Permission denied (os error 13)",
       "Io(\"Permission denied (os error 13)\")"},
      {CoreError::database("no such table: x"), "Database error: no such table: x", "Database(\"no such table: x\")"},
      {CoreError::http("request_world_upload send: boom"), "HTTP error: request_world_upload send: boom",
       "Http(\"request_world_upload send: boom\")"},
      {CoreError::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1",
       "Json(\"expected value at line 1 column 1\")"},
      {CoreError::auth("abc"), "Auth error: abc", "Auth(\"abc\")"},
      {CoreError::minecraft_auth("Parse MS refresh response: x"), "Minecraft auth error: Parse MS refresh response: x",
       "MinecraftAuth(\"Parse MS refresh response: x\")"},
      {CoreError::download("No NeoForge version for MC 1.0"), "Download error: No NeoForge version for MC 1.0",
       "Download(\"No NeoForge version for MC 1.0\")"},
      {CoreError::instance("Clear cache: x"), "Instance error: Clear cache: x", "Instance(\"Clear cache: x\")"},
      {CoreError::launch("quote \" and \\ and\nnewline"), "Launch error: quote \" and \\ and\nnewline",
       "Launch(\"quote \\\" and \\\\ and\\nnewline\")"},
      {CoreError::java("j"), "Java error: j", "Java(\"j\")"},
      {CoreError::server("s"), "Server error: s", "Server(\"s\")"},
      {CoreError::party(""), "Party error: ", "Party(\"\")"},
      {CoreError::experience("e"), "Experience error: e", "Experience(\"e\")"},
      {CoreError::no_available_port(), "No available port", "NoAvailablePort"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(torv::format_core_error(c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(CoreError, TextsShownAsWrittenKeepTheirKind) {
  // Kinds added for features whose texts never had a prefix, and a prefixed kind's error shown
  // without its prefix: display() is the message, the kind and debug form still tell them apart.
  const CoreError sync = CoreError::sync("World \"Meadow\" is currently being played on another device");
  EXPECT_EQ(sync.display(), sync.message());
  EXPECT_EQ(sync.debug(), "Sync(\"World \\\"Meadow\\\" is currently being played on another device\")");
  EXPECT_EQ(CoreError::not_found("Instance i1 not found").display(), "Instance i1 not found");
  const CoreError bare = CoreError::launch("Failed to create game directory").without_prefix();
  EXPECT_EQ(bare.display(), "Failed to create game directory");
  EXPECT_EQ(bare.kind(), CoreError::Kind::Launch);
  EXPECT_EQ(bare.debug(), "Launch(\"Failed to create game directory\")");
  // Kind and message are equal here; the dropped prefix alone makes the two errors differ.
  EXPECT_NE(bare, CoreError::launch("Failed to create game directory"));
  EXPECT_EQ(CoreError::launch("Failed to create game directory").display(),
            "Launch error: Failed to create game directory");
}

TEST(CoreError, OsErrorsCarryTheirCode) {
  // The number is the errno value: on Linux ENOENT is 2 and EACCES, behind permission_denied, is
  // 13. message() gives the text without the "IO error: " that display() puts in front.
  EXPECT_EQ(CoreError::io_errno(ENOENT).display(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(CoreError::io_from(std::make_error_code(std::errc::permission_denied)).message(),
            "Permission denied (os error 13)");
}

TEST(CoreError, ResultPropagates) {
  auto inner = []() -> torv::Result<int> { return torv::fail(CoreError::launch("x")); };
  auto outer = [&]() -> torv::Result<int> {
    // On failure TORV_TRY returns inner's error from outer at once, so v + 1 is not evaluated and
    // the text arrives unchanged.
    TORV_TRY(int v, inner());
    return v + 1;
  };
  auto r = outer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Launch error: x");
}
