#pragma once
// Texts from outside (versions, projects, file names) put into request URLs.

#include <string>
#include <string_view>

namespace torv::loader {

// `text` percent-encoded as exactly one path segment ("." and ".." included).
std::string url_segment(std::string_view text);

}  // namespace torv::loader
