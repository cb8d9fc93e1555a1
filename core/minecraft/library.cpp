/*
 * Applies a library's optional rule list, leaving the verdict on non-empty lists to rules_allow.
 */
#include "core/minecraft/library.hpp"

namespace torv::minecraft {

bool library_allowed(const Library& library, std::string_view os) {
  if (!library.rules) return true;
  if (library.rules->empty()) return false;
  return rules_allow(*library.rules, os);
}

}  // namespace torv::minecraft
