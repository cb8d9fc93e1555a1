#pragma once
// Friendly explanations of launch failures: the record the front end shows, the fixed table of
// rules that recognises known failure texts, and the catch-all used when none matches. Pure
// text functions: callers emit, log and remember.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"

namespace torv::preflight {

struct FriendlyError {
  // Always a literal of the program.
  std::string_view code;
  std::string title;
  std::string explanation;
  std::string remediation;
  std::optional<std::string> remediation_url;
  std::string raw;

  bool operator==(const FriendlyError&) const = default;
};

struct FriendlyErrorRule {
  std::string_view code;
  std::vector<std::string_view> needles;
  std::string_view title;
  std::string_view explanation;
  std::string_view remediation;
  std::optional<std::string_view> remediation_url;
};

// The rules in match order: the first matching row wins.
inline constexpr std::size_t kFriendlyErrorRuleCount = 13;
extern const std::array<FriendlyErrorRule, kFriendlyErrorRuleCount>& FRIENDLY_ERROR_RULES;

// Shared by the table's row for a write that found the disk full and the preflight's disk check.
inline constexpr std::string_view kNoDiskTitle = "Not enough disk space";
inline constexpr std::string_view kNoDiskRemediation = "Free up some space and try again.";

// Whether `needle` occurs in `text` after both are lower-cased with the full Unicode mapping.
bool contains_ignore_case(std::string_view text, std::string_view needle);

// The record of the first matching rule, with `raw` a copy of the whole text; none otherwise.
std::optional<FriendlyError> classify_friendly_error(std::string_view text);

// The catch-all record ("unknown") with `raw` the given text.
FriendlyError fallback_friendly_error(std::string text);

// classify, else fall back: exactly one record per failure text.
FriendlyError friendly_error_for(std::string_view text);

// Written with the keys code, title, explanation, remediation, remediation_url (null when
// absent), raw.
TORV_JSON_RECORD(FriendlyError, code, title, explanation, remediation, remediation_url, raw)

}  // namespace torv::preflight
