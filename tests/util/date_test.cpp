// Platform dates read as whole Unix seconds.
#include "core/util/date.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace util = torv::util;

// A positive offset is subtracted to reach UTC: 02:00 at +02:00 is midnight, 1893456000. A
// negative one is added, so 23:30 at -00:30 crosses into the next year and gives the same second.
TEST(Rfc3339, WholeSecondsWithOffsetApplied) {
  struct Case {
    std::string text;
    // Empty means the text was rejected. Zero can't signal that, because the epoch itself is a
    // valid result.
    std::optional<std::int64_t> secs;
  };
  // Fractions are dropped, so .750 leaves the second unchanged, yet a dot needs at least one digit
  // after it. A space may replace the T, but a missing offset, hour 24 or trailing blank fails the
  // whole parse.
  for (const auto& c : std::vector<Case>{{"2030-01-01T00:00:00Z", 1893456000},
                                         {"2030-01-01T02:00:00+02:00", 1893456000},
                                         {"2030-01-01T00:00:00.750Z", 1893456000},
                                         {"2029-12-31T23:30:00-00:30", 1893456000},
                                         {"1970-01-01T00:00:00z", 0},
                                         {"2024-02-29T00:00:00Z", 1709164800},
                                         {"2023-02-29T00:00:00Z", std::nullopt},
                                         {"2030-01-01T00:00:00", std::nullopt},
                                         {"2030-01-01 00:00:00Z", 1893456000},
                                         {"2030-01-01T24:00:00Z", std::nullopt},
                                         {"2030-01-01T00:00:00.Z", std::nullopt},
                                         {"2030-01-01T00:00:00Z ", std::nullopt},
                                         {"junk", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(util::parse_rfc3339_secs(c.text), c.secs) << c.text;
}
