#pragma once
// Query strings in the application/x-www-form-urlencoded form of the WHATWG URL standard, and a
// check that a text parses as an absolute URL.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torv::net {

// One value by the form serializer: ASCII letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XX" with upper-case hexadecimal digits. (url_encode_component keeps "~"
// and writes a space as %20, which is a path's encoding, not a form's.)
std::string form_urlencode(std::string_view text);
// name=value pairs joined with "&", in the order given.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Why `url` does not parse as an absolute URL, or none when it does.
std::optional<std::string> url_parse_error(const std::string& url);

}  // namespace torv::net
