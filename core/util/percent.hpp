#pragma once
// Undoing the "%XY" escapes of URLs. Two readings exist: a URL part, where "+" is itself, and a
// form (a query string or a posted form), where "+" stands for a blank. In both a "%" that is not
// followed by two hexadecimal digits stays as written. The bytes come back as they are; a caller
// that needs UTF-8 reads them lossily.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torv::util {

// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" becomes its byte; "+" stays "+".
std::string percent_decode(std::string_view s);

// "%XY" becomes its byte; "+" becomes a blank.
std::string form_decode(std::string_view s);

// The name/value items of a query string as written, in order: "&" separates them, an empty
// item is skipped and an item without "=" has an empty value (the first "=" splits). Each
// reader decodes them the way its query is meant.
std::vector<std::pair<std::string_view, std::string_view>> split_query(std::string_view query);

}  // namespace torv::util
