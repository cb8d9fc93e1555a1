/*
 * Checks how a crash report's text is boiled down to a description, an exception, a game version
 * and a time. One full report covers the usual case, and small tables cover redaction and
 * incomplete or repeated fields. The tables compare whole summaries, so a field that is filled by
 * mistake fails as well as one that is lost.
 */
#include "core/log/crash_summary.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"

namespace torv::log {
namespace {

// Holds two lines that must not win: a second exception after the stack trace, and "Minecraft
// Version ID", which begins like the version field.
constexpr const char* kReport =
    "---- Minecraft Crash Report ----\n"
    "// Oops.\n"
    "\n"
    "Time: 2024-05-01 12:00:00\n"
    "Description: Ticking entity\n"
    "\n"
    "java.lang.NullPointerException: Cannot invoke \"x\"\n"
    "\tat net.minecraft.world.entity.Entity.tick(Entity.java:1)\n"
    "org.other.Thing: later\n"
    "-- System Details --\n"
    "\tMinecraft Version: 1.21.1\n"
    "\tMinecraft Version ID: 1.21.1\n";

TEST(CrashSummary, TypicalReport) {
  auto s = summarize_crash_report(kReport);
  EXPECT_EQ(s.description, "Ticking entity");
  EXPECT_EQ(s.exception, "java.lang.NullPointerException: Cannot invoke \"x\"");
  EXPECT_EQ(s.mc_version, "1.21.1");
  EXPECT_EQ(s.timestamp, "2024-05-01 12:00:00");

  // The same report with each line feed turned into a carriage return and line feed. An equal
  // summary means that no field keeps a trailing carriage return.
  std::string crlf;
  for (const char* p = kReport; *p; ++p) {
    if (*p == '\n') crlf += '\r';
    crlf += *p;
  }
  EXPECT_EQ(summarize_crash_report(crlf), s);
}

// The summary quotes the report, and the report quotes the game's command line and paths: every
// field it gives is redacted, whoever asks for it.
TEST(CrashSummary, EveryFieldIsRedacted) {
  // The expected values stand in the order description, exception, version, time. In the last row
  // the token sits in the time field: "accessToken: 12345678x" has nine characters of value and
  // becomes "accessToken: <redacted>".
  struct Case {
    std::string text;
    CrashSummary want;
  } cases[] = {
      {"Description: --accessToken eyJhbGciOi.abc broke\n"
       "java.lang.Error: accessToken=abcdefgh123 in /home/ann/.minecraft\n",
       {"--accessToken <redacted> broke", "java.lang.Error: accessToken=<redacted> in /home/<user>/.minecraft",
        std::nullopt, std::nullopt}},
      {"Description:\n\nSession ID is token:abc123:def in /home/bob/x\n",
       {"", "Session ID is <redacted> in /home/<user>/x", std::nullopt, std::nullopt}},
      {"Time: accessToken: 12345678x\nMinecraft Version: /home/ann/v\n",
       {"", "Unknown exception", "/home/<user>/v", "accessToken: <redacted>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(summarize_crash_report(c.text), c.want);
  }
}

TEST(CrashSummary, Fallbacks) {
  struct Case {
    const char* text;
    CrashSummary want;
  };
  // A bare "Description:" makes the next line with text the exception, even "Time: 12:00", which
  // is read as the time as well. A stack frame does not count as an exception. Of several
  // exceptions the first is kept, but of repeated descriptions and versions the last. "Time:"
  // without a value gives an empty string, while a missing line gives no value at all.
  const Case cases[] = {
      {"", {"", "Unknown exception", std::nullopt, std::nullopt}},
      {"\tat java.lang.Thread.run\n", {"", "Unknown exception", std::nullopt, std::nullopt}},
      {"org.a.B: first\njava.lang.C: second\n", {"", "org.a.B: first", std::nullopt, std::nullopt}},
      {"Description:\n\nsomething broke badly\njava.x.Y\n", {"", "something broke badly", std::nullopt, std::nullopt}},
      {"Description:\nTime: 12:00\n", {"", "Time: 12:00", std::nullopt, "12:00"}},
      {"Description:oops\n", {"oops", "Unknown exception", std::nullopt, std::nullopt}},
      {"Time:\n", {"", "Unknown exception", std::nullopt, ""}},
      {"Minecraft Version ID: 1.21\n", {"", "Unknown exception", std::nullopt, std::nullopt}},
      // A description with text cancels the fallback; a later bare one starts it again.
      {"Description:\nDescription: real\nfree text\nDescription:\nnext\n", {"", "next", std::nullopt, std::nullopt}},
      {"Description: a\nDescription: b\nMinecraft Version: 1\nMinecraft Version: 2\n",
       {"b", "Unknown exception", "2", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(summarize_crash_report(c.text), c.want);
  }
  // Fields without a value are written as null and not left out, so a reader of the JSON always
  // finds all four keys.
  EXPECT_EQ(json::write(summarize_crash_report("")),
            R"({"description":"","exception":"Unknown exception","mc_version":null,"timestamp":null})");
}

}  // namespace
}  // namespace torv::log
