// Blocking work on the runtime's pool, or in place without one: what a task that cannot
// complete turns into.
#include "core/runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <new>
#include <stdexcept>
#include <string>

namespace torv::runtime {
namespace {

// Gives the same closures to a Runtime and to a null pointer, where they run in place, and expects
// equal answers from both. run_blocking_or_fail turns an exception into an error of the closure's
// own result type, while run_blocking lets it reach the caller.
TEST(BlockingWork, WorkThatCannotCompleteIsBackgroundTaskFailed) {
  Runtime rt(1, 1);
  for (Runtime* on : {&rt, static_cast<Runtime*>(nullptr)}) {
    auto ok = run_blocking_or_fail(on, []() -> Result<int> { return 7; });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    auto r = run_blocking_or_fail(on, []() -> Result<int> { throw std::runtime_error("lost"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "IO error: background task failed");
    // With a plain string as the error type, the failure arrives as display text instead of a
    // CoreError.
    auto t = run_blocking_or_fail(on, []() -> std::expected<int, std::string> { throw std::bad_alloc(); });
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "IO error: background task failed");
  }
}

TEST(BlockingWork, PlainRunLetsTheFailureEscapeAndALostTaskMayNameItsKind) {
  Runtime rt(1, 1);
  for (Runtime* on : {&rt, static_cast<Runtime*>(nullptr)}) {
    EXPECT_EQ(run_blocking(on, [] { return 7; }), 7);
    EXPECT_THROW(run_blocking(on, []() -> int { throw std::runtime_error("lost"); }), std::runtime_error);
    // The last argument replaces the default IO error, so the caller picks the kind.
    auto mods = run_blocking_or_fail(
        on, []() -> Result<int> { throw std::runtime_error("lost"); }, CoreError::mods(kBackgroundTaskFailed));
    ASSERT_FALSE(mods);
    EXPECT_EQ(mods.error().kind(), CoreError::Kind::Mods);
    EXPECT_EQ(mods.error().display(), CoreError::mods(kBackgroundTaskFailed).display());
  }
}

}  // namespace
}  // namespace torv::runtime
