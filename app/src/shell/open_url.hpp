#pragma once
// Opening a URL in the user's browser, for links the page opens and for the platform sign-in.
// The `BROWSER` variable names the program first (run with the URL as its only argument, no
// shell, not waited for: a worker of the runtime reaps it when it ends); otherwise the desktop's default handler for
// the URL opens it.

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::app::shell {

// The failure's display text is the opener's own words.
Result<void> open_url(runtime::Runtime& rt, const std::string& url);

// The same with the BROWSER value given (none: the desktop's default).
Result<void> open_url_with(runtime::Runtime& rt, const std::optional<std::string>& browser, const std::string& url);

}  // namespace torv::app::shell
