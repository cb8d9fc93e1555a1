#pragma once
// Platform rules of libraries and command-line arguments, and the conditional argument lists of
// version documents and installed loader profiles.
//
// Every decision takes the operating-system name it is made for: the product passes kHostOs,
// while the documents' own examples (written for "windows") can be checked with that name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"

namespace torv::minecraft {

// The name the rules of version documents use for the system Torv runs on.
inline constexpr std::string_view kHostOs = "linux";

struct RuleOs {
  std::optional<std::string> name;
  bool operator==(const RuleOs&) const = default;
};
inline auto torv_json_describe(const RuleOs*) {
  return json::record<RuleOs>("RuleOs", json::field("name", &RuleOs::name, json::kInArray));
}

struct Rule {
  std::string action;
  std::optional<RuleOs> os;
  bool operator==(const Rule&) const = default;
};
inline auto torv_json_describe(const Rule*) {
  return json::record<Rule>("Rule", json::field("action", &Rule::action), json::field("os", &Rule::os, json::kInArray));
}

// Entries are kept as read; collect_arguments sorts them out.
struct Arguments {
  std::vector<json::Value> game;
  std::vector<json::Value> jvm;
};
inline auto torv_json_describe(const Arguments*) {
  return json::record<Arguments>("Arguments", json::field("game", &Arguments::game, json::kDefault),
                                 json::field("jvm", &Arguments::jvm, json::kDefault));
}

// The verdict of a rule list: starts at not allowed; the last rule that changes it decides.
bool rules_allow(const std::vector<Rule>& rules, std::string_view os = kHostOs);

// The plain argument strings of one argument list that apply on `os`, in order.
std::vector<std::string> collect_arguments(const std::vector<json::Value>& entries, std::string_view os = kHostOs);

// The game / JVM lists of a loader profile: empty without `arguments`.
std::vector<std::string> game_arguments(const std::optional<Arguments>& arguments, std::string_view os = kHostOs);
std::vector<std::string> jvm_arguments(const std::optional<Arguments>& arguments, std::string_view os = kHostOs);

}  // namespace torv::minecraft
