/*
 * Evaluates platform rules and flattens mixed argument lists into plain strings. game_arguments
 * and jvm_arguments pick a list for collect_arguments, which drops feature-gated entries and asks
 * rules_allow about others whose rules can be read. Entries of an unexpected shape are passed over
 * without an error, and the document's order is kept.
 */
#include "core/minecraft/rules.hpp"

namespace torv::minecraft {

namespace {
constexpr std::string_view kAllow = "allow";
constexpr std::string_view kDisallow = "disallow";

bool names_os(const Rule& rule, std::string_view os) { return rule.os && rule.os->name && *rule.os->name == os; }
}  // namespace

// Rules run in order and a later one can overturn an earlier one. With an unconditional allow
// followed by a disallow for "osx", "linux" ends allowed, while "osx" is first allowed and then
// refused. A disallow without an os name leaves the verdict as it was, and so does an unknown
// action.
bool rules_allow(const std::vector<Rule>& rules, std::string_view os) {
  bool allowed = false;
  for (const auto& rule : rules) {
    if (rule.action == kAllow) {
      // An os condition without a name (only a version or arch pattern) never matches.
      if (!rule.os || names_os(rule, os)) allowed = true;
    } else if (rule.action == kDisallow) {
      if (names_os(rule, os)) allowed = false;
    }
  }
  return allowed;
}

std::vector<std::string> collect_arguments(const std::vector<json::Value>& entries, std::string_view os) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (entry.is_string()) {
      out.push_back(entry.as_string());
      continue;
    }
    if (!entry.is_object()) continue;
    if (const json::Value* rules = entry.find("rules")) {
      // Feature-gated arguments (demo mode, custom resolution, ...) are never passed.
      if (rules->is_array()) {
        bool gated = false;
        for (const auto& r : rules->items())
          if (r.is_object() && r.find("features")) gated = true;
        if (gated) continue;
      }
      // Rules that cannot be read as rules are ignored: the entry counts as allowed.
      auto parsed = json::read<std::vector<Rule>>(*rules);
      if (parsed && !rules_allow(*parsed, os)) continue;
    }
    const json::Value* value = entry.find("value");
    if (!value) continue;
    // A single string and an array of strings are both accepted; array items of another type are
    // dropped.
    if (value->is_string()) {
      out.push_back(value->as_string());
    } else if (value->is_array()) {
      for (const auto& v : value->items())
        if (v.is_string()) out.push_back(v.as_string());
    }
  }
  return out;
}

std::vector<std::string> game_arguments(const std::optional<Arguments>& arguments, std::string_view os) {
  if (!arguments) return {};
  return collect_arguments(arguments->game, os);
}

std::vector<std::string> jvm_arguments(const std::optional<Arguments>& arguments, std::string_view os) {
  if (!arguments) return {};
  return collect_arguments(arguments->jvm, os);
}

}  // namespace torv::minecraft
