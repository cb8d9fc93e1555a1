#pragma once
// Semantic versions and their order (major, minor, patch, then pre-release, then build
// metadata). Hand-written: no packaged library does this.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torv::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after '-'
  std::vector<std::string> build;  // dot-separated identifiers after '+'

  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// "1.2.3", "1.2.3-beta.1+exp.sha"; none for anything else (no leading 'v', no missing parts,
// no leading zeros in numbers).
std::optional<SemVer> parse_semver(std::string_view text);

// A release without a pre-release ranks above one with it; pre-release identifiers compare
// numerically when both are numbers, numbers rank below words, and a shorter list that is a
// prefix of a longer one ranks below it. Build metadata breaks the remaining ties the same way
// (none ranking below some).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace torv::update
