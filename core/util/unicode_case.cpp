#include "core/util/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace torv::util {

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale: the full Unicode mapping without language-specific tailoring.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace torv::util
