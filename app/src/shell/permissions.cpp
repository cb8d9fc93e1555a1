/*
 * Decides whether a call from the page may go on, by finding its name in a table built from a
 * fixed list and matching the caller's labels and kind of page against the entry. Names without
 * the "plugin:" prefix skip the table when the app's own page calls; a name the table lacks is
 * otherwise refused. A separate pattern decides which addresses may be opened. The tables are
 * static locals, built on first use and only read afterwards.
 */
#include "app/src/shell/permissions.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <map>

namespace torv::app::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr const char* kMainWindow = "main";

// Holds bare names; granted() joins facility and command into the wire name.
struct FacilityCommands {
  const char* facility;
  std::vector<const char*> commands;
};

// The default sets of the core facilities, the dialog defaults, shell open and the updater
// defaults. Nothing that runs programs, changes the window or registers schemes.
const std::vector<FacilityCommands>& grant_list() {
  static const std::vector<FacilityCommands> list = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  return list;
}

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Turns the list into a lookup table, so that {"event", {"listen"}} yields the key
// "plugin:event|listen". Every entry gets the same single grant: no scope, window label "main", no
// webview pattern, own page only. A command added to the list is therefore open to the main window
// without further changes.
const GrantTable& granted() {
  static const GrantTable table = [] {
    GrantTable t;
    for (const auto& f : grant_list())
      for (const char* c : f.commands)
        t[fmt::format("plugin:{}|{}", f.facility, c)] = {CommandGrant{std::nullopt, {kMainWindow}, {}, true}};
    return t;
  }();
  return table;
}

// Nothing is denied explicitly; kept so the order of the check stays visible.
const GrantTable& denied() {
  static const GrantTable table;
  return table;
}

// One matching label is enough, be it the window's or the webview's, but the page condition must
// hold as well. A grant with both pattern lists empty matches no caller.
bool grant_matches(const CommandGrant& g, const Caller& caller) {
  bool label = false;
  for (const auto& p : g.windows) label = label || glob_match(p, caller.window_label);
  for (const auto& p : g.webviews) label = label || glob_match(p, caller.webview_label);
  return label && (!g.local || caller.local);
}

}  // namespace

// Copies the table's keys once, in the map's sorted order; the returned reference stays valid for
// later calls.
const std::vector<std::string>& granted_commands() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& [k, _] : granted()) v.push_back(k);
    return v;
  }();
  return names;
}

bool is_facility_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

// Denials are looked at before grants, so a name in both tables would be refused to a caller that
// both match. For example, "plugin:shell|open" from the own page in window "main" returns none,
// while the same call from a foreign page is refused because the grant is local. An own command
// from a foreign page finds no entry and is refused too.
std::optional<std::string> check_call(const Caller& caller, std::string_view name) {
  if (!is_facility_command(name) && caller.local) return std::nullopt;
  auto refused = [&] { return fmt::format(kNotAllowedByAcl, name); };
  if (auto it = denied().find(name); it != denied().end())
    for (const auto& g : it->second)
      if (grant_matches(g, caller)) return refused();
  if (auto it = granted().find(name); it != granted().end())
    for (const auto& g : it->second)
      if (grant_matches(g, caller)) return std::nullopt;
  return refused();
}

bool open_path_allowed(std::string_view path) {
  static const RE2 rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), rule);
}

// Works without recursion by remembering only the latest '*': `star` is its place in the pattern
// and `mark` the text position where the run it covers ends. On a mismatch the run grows by one
// character and matching resumes just behind the '*'. With "a*c" on "abbc", the run starts empty
// at position 1, grows twice to cover "bb", and then 'c' meets 'c'.
bool glob_match(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up here, so the match holds only if nothing but '*' was left in the pattern.
  return pi == p.size();
}

}  // namespace torv::app::shell
