/*
 * Checks which parts of a log line are replaced before it is shown or kept, and which stay as they
 * are. A table runs lines through censor_with_home with a given home folder or none, so those
 * results do not depend on who runs the tests. A second test sets HOME for the process and checks
 * that censor_log_line picks it up and hides tokens and folders in the same line.
 */
#include "core/log/censor.hpp"

#include <gtest/gtest.h>

namespace torv::log {
namespace {

struct Case {
  const char* in;
  const char* home;  // nullptr: none
  const char* out;
};

TEST(Censor, RedactionTable) {
  // A given home folder loses its last part only: D:\Profiles\name turns D:\Profiles\name\x into
  // D:\Profiles\<user>\x. The home C:\Users\ab is not a match for C:\Users\abc; that row is still
  // redacted because the general rule for user folders covers it.
  const Case cases[] = {
      // tokens
      {"java -cp x --accessToken eyJhbGciOi.J9-x_y --userType msa", nullptr,
       "java -cp x --accessToken <redacted> --userType msa"},
      {"--ACCESSTOKEN=a", nullptr, "--ACCESSTOKEN=<redacted>"},
      {"[--accessToken, abcdef]", nullptr, "[--accessToken, <redacted>]"},
      {"accessToken: \"abcdefg\"", nullptr, "accessToken: \"abcdefg\""},  // 7 chars: too short
      {"{\"accessToken\": \"abcdefgh12345\"}", nullptr, "{\"accessToken\": \"<redacted>\"}"},
      {"Session ID is token:abc:def-1.2", nullptr, "Session ID is <redacted>"},
      // home folder, exact
      {"C:\\Users\\name\\AppData and C:/Users/name/x", "C:\\Users\\name",
       "C:\\Users\\<user>\\AppData and C:/Users/<user>/x"},
      {"D:\\Profiles\\name\\x", "D:\\Profiles\\name", "D:\\Profiles\\<user>\\x"},
      {"C:\\Users\\abc\\x", "C:\\Users\\ab", "C:\\Users\\<user>\\x"},
      {"D:\\Profiles\\name\\x", "D:\\Profiles\\name\\", "D:\\Profiles\\<user>\\x"},
      {"/srv/people/ann/world", "/srv/people/ann", "/srv/people/<user>/world"},
      {"name/x", "name", "name/x"},     // no separator: nothing
      {"/name/x", "/name", "/name/x"},  // only separator first: nothing
      // user folders, any user
      {"c:\\users\\bob\\x", nullptr, "c:\\users\\<user>\\x"},
      {"/users/bob/x", nullptr, "/users/bob/x"},  // case-sensitive without a drive
      {"/Users/bob/x and /home/eve", nullptr, "/Users/<user>/x and /home/<user>"},
      {"see https://example.com/home/eve/page", nullptr, "see https://example.com/home/<user>/page"},
      // Unicode white space ends a user name
      {"/home/eve\u2003rest", nullptr, "/home/<user>\u2003rest"},
      {"/home/eve\u00A0rest", nullptr, "/home/<user>\u00A0rest"},
      {"line one\n/home/eve\nline three", nullptr, "line one\n/home/<user>\nline three"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<std::filesystem::path> home;
    // Set only for a real string, since a path cannot be built from a null pointer.
    if (c.home) home = std::filesystem::path(c.home);
    EXPECT_EQ(censor_with_home(c.in, home), c.out);
  }
}

TEST(Censor, UsesTheCurrentHomeFolder) {
  const char* saved = std::getenv("HOME");
  // Copied before HOME is changed, because setenv may invalidate the pointer that getenv returned.
  std::string old = saved ? saved : "";
  ::setenv("HOME", "/srv/people/carol", 1);
  EXPECT_EQ(censor_log_line("/srv/people/carol/.minecraft --accessToken tok"),
            "/srv/people/<user>/.minecraft --accessToken <redacted>");
  // An unset HOME is removed again rather than set to an empty string, which later tests in the
  // process could tell apart.
  if (saved)
    ::setenv("HOME", old.c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace torv::log
