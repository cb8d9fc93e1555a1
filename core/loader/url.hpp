#pragma once
// Texts from outside (versions, projects, file names) put into request URLs.

#include <string>
#include <string_view>

#include "core/net/http_client.hpp"

namespace torv::loader {

// `text` percent-encoded as exactly one path segment ("." and ".." included).
using net::url_segment;

}  // namespace torv::loader
