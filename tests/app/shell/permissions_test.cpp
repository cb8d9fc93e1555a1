// The window's capability check.
#include "app/src/shell/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace torv::app::shell;

namespace {
// Checks who may call which command, which addresses the shell may open and how label patterns
// match. The three callers are variations of one: the remote page differs from the own page in its
// last flag, the other window in its names. check_call returns nothing when the call may go on and
// the refusal text otherwise.
const Caller kOwnPage{"main", "main", true};
const Caller kRemotePage{"main", "main", false};
const Caller kOtherWindow{"second", "second", true};
}  // namespace

TEST(Permissions, GrantsExactlyTheHundredFacilityCommands) {
  const auto& names = granted_commands();
  EXPECT_EQ(names.size(), 100u);
  // A repeated name would still count towards the hundred above, so the set shows they all differ.
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 100u);
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("plugin:") && n.find('|') != std::string::npos) << n;
}

TEST(Permissions, DecidesCallsByNameWindowAndOrigin) {
  struct Case {
    Caller caller;
    const char* name;
    std::optional<std::string> want;
  };
  // For the own page a name without the plugin: prefix passes even when no such command exists,
  // while a prefixed name must match a grant exactly, including case and trailing spaces. The
  // refusal repeats the name unchanged, hence the double space in one row. From a remote page even
  // get_app_config is refused.
  const Case cases[] = {
      {kOwnPage, "plugin:event|listen", std::nullopt},
      {kOwnPage, "plugin:event|unlisten", std::nullopt},
      {kOwnPage, "plugin:dialog|open", std::nullopt},
      {kOwnPage, "plugin:shell|open", std::nullopt},
      {kOwnPage, "plugin:window|title", std::nullopt},
      {kOwnPage, "plugin:window|internal_toggle_maximize", std::nullopt},
      {kOwnPage, "get_app_config", std::nullopt},
      {kOwnPage, "anything_not_prefixed", std::nullopt},
      {kOwnPage, "plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {kOwnPage, "plugin:deep-link|get_current", "Command plugin:deep-link|get_current not allowed by ACL"},
      {kOwnPage, "plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {kOwnPage, "plugin:shell|spawn", "Command plugin:shell|spawn not allowed by ACL"},
      {kOwnPage, "plugin:Event|listen", "Command plugin:Event|listen not allowed by ACL"},
      {kOwnPage, "plugin:event|Listen", "Command plugin:event|Listen not allowed by ACL"},
      {kOwnPage, "plugin:event|listen ", "Command plugin:event|listen  not allowed by ACL"},
      {kRemotePage, "get_app_config", "Command get_app_config not allowed by ACL"},
      {kRemotePage, "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
      {kOtherWindow, "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_call(c.caller, c.name), c.want) << c.name;
}

TEST(Permissions, ShellOpenRule) {
  for (const char* ok : {"https://example.com/page", "http://a.b", "mailto:someone@x.org", "tel:12345"})
    EXPECT_TRUE(open_path_allowed(ok)) << ok;
  // A web address needs a host after the two slashes, and the scheme is compared in lower case.
  for (const char* bad : {"file:///etc/passwd", "https://", "https:///x", "javascript:alert(1)", "ftp://x.y",
                          "HTTPS://example.com", "/usr/bin/xterm", "torv://experience/abc", ""})
    EXPECT_FALSE(open_path_allowed(bad)) << bad;
}

TEST(Permissions, LabelGlobs) {
  // A pattern must cover the whole label, so "main" does not match "main2".
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  EXPECT_FALSE(glob_match("", "main"));
}
