#pragma once
// Work that waits on the disk (files, archives, scans) runs on the runtime's blocking pool, so no
// task thread waits with it; code that runs without a runtime (tools, tests) does it in place.

#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::runtime {

inline constexpr const char* kBackgroundTaskFailed = "background task failed";

// Runs `fn` on `rt`'s blocking pool and waits for its value; without a runtime it runs here. What
// `fn` throws, or the pool's failure to run it, is thrown here.
template <class F>
auto run_blocking(Runtime* rt, F&& fn) -> decltype(fn()) {
  if (rt) return rt->run_blocking(std::forward<F>(fn));
  return fn();
}

// `run_blocking` for work that returns Result<T> (or an expected whose error is a ready text): a
// task that cannot complete fails with `lost` (as its display text for a text failure), by
// default the Io error "background task failed".
template <class F>
auto run_blocking_or_fail(Runtime* rt, F&& fn, const CoreError& lost = CoreError::io(kBackgroundTaskFailed))
    -> decltype(fn()) {
  using R = decltype(fn());
  try {
    return run_blocking(rt, std::forward<F>(fn));
  } catch (...) {
    if constexpr (std::is_same_v<typename R::error_type, CoreError>) {
      return fail(lost);
    } else {
      return std::unexpected(lost.display());
    }
  }
}

}  // namespace torv::runtime
