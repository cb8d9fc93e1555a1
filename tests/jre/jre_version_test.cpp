/*
 * Checks the mapping from a version string to the Java major it needs, and the reading of the
 * major from Java's version output.
 */
#include <gtest/gtest.h>

#include "core/jre/version.hpp"

namespace torv::jre {
namespace {

TEST(JavaVersion, RequiredMajor) {
  // The step from 17 to 21 falls between 1.20.4 and 1.20.5, so the patch number counts. Unreadable
  // or oversized parts give 8.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"1.21.1", 21}, {"1.20.5", 21}, {"1.20.4", 17}, {"1.17", 17}, {"1.16.5", 8}, {"1.26", 25},
      {"26.1", 25},   {"1.21", 21},   {"", 8},        {"abc", 8},   {"1.x.3", 8},  {"1.99999999999.0", 8},
  };
  for (auto [v, want] : cases) EXPECT_EQ(required_java_major(v), want) << v;
}

TEST(JavaVersion, ParsesVersionOutput) {
  // After a leading 1 the second number is the major, so "1" alone yields nothing.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"openjdk version \"21.0.3\" 2024-04-16\nOpenJDK Runtime Environment", 21},
      {"java version \"1.8.0_392\"", 8},
      {"openjdk version \"17\"", 17},
      {"openjdk version \"1\"", std::nullopt},
      {"openjdk version \"1.x\"", std::nullopt},
      {"openjdk version \"abc\"", std::nullopt},
      {"no marker here", std::nullopt},
      {"openjdk version \"99999999999\"", std::nullopt},
      {"version \"21.0.1-ea", 21},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_java_version_output(text), want) << text;
}

}  // namespace
}  // namespace torv::jre
