#pragma once
// libcurl is not linked: libcurl.cpp loads it on the first call into it, from whichever thread,
// and initialises it there, once. A libcurl function the program calls goes into that file's table.

#include <optional>
#include <string>

namespace torv::net {

// Why libcurl cannot be used ("cannot load libcurl.so.4: <the loader's reason>"), loading it first
// when no call has yet; none once it is loaded. While it cannot be used, every libcurl call fails
// the way a call on an invalid handle does, so the failure reaches the caller as a value.
const std::optional<std::string>& libcurl_unavailable();

}  // namespace torv::net
