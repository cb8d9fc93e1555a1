#pragma once
// The window's capability: which shell facility commands the page may call, from which window
// and from which kind of page. Own commands (no "plugin:" prefix) from the app's own page go
// straight to the command table; everything else must be granted here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torv::app::shell {

inline constexpr const char* kNotAllowedByAcl = "Command {} not allowed by ACL";
inline constexpr const char* kCommandNotFound = "Command {} not found";

struct CommandGrant {
  std::optional<std::string> scope;   // no grant of this program carries a scope
  std::vector<std::string> windows;   // glob patterns on the window label
  std::vector<std::string> webviews;  // glob patterns on the webview label
  bool local = true;                  // serves the app's own page only
};

// Who is calling.
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local = false;  // the page is the app's own, served from its scheme
};

// The full wire names of the granted facility commands ("plugin:{facility}|{command}").
const std::vector<std::string>& granted_commands();

// Whether `name` is a facility command ("plugin:" prefix).
bool is_facility_command(std::string_view name);

// None when the call may go on; otherwise the refusal text for the page.
std::optional<std::string> check_call(const Caller& caller, std::string_view name);

// The rule the open command applies to a path (mailto:, tel:, http:// or https:// addresses).
bool open_path_allowed(std::string_view path);

// Glob match with '*' and '?' (the label patterns).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace torv::app::shell
