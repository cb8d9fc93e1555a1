#pragma once
// Every form in which an outside answer may carry an enum value, for the enums that need them:
//   - the name as a string: "LEADER";
//   - an object with the name as its only key and null as its value: {"LEADER": null};
// with the texts peers rely on: "unknown variant `x`, expected `A` or `B`" (two names; more
// read "expected one of `A`, `B`, `C`"), "invalid type: ..., expected unit variant" for a value
// other than null in the object form, and "expected value" (at the offending character) for
// null, numbers, booleans and arrays, or a second key in the object form.
//
// Opt in below the enum's TORV_JSON_ENUM, outside any namespace:
//   TORV_JSON_ENUM_FORMS(torv::parties::PartyRole)
// It specialises the shared reader for that enum, so records holding it read it this way.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/read.hpp"

namespace torv::json::detail {

template <class T>
std::optional<T> enum_by_name(std::string_view name) {
  for (const auto& e : torv_json_enum(static_cast<const T*>(nullptr)))
    if (name == e.text) return e.value;
  return std::nullopt;
}

template <class T>
std::string unknown_variant(std::string_view name) {
  const auto& entries = torv_json_enum(static_cast<const T*>(nullptr));
  std::string names;
  if (entries.size() == 2) {
    names = fmt::format("`{}` or `{}`", entries[0].text, entries[1].text);
  } else {
    for (const auto& e : entries) {
      names += names.empty() ? (entries.size() > 1 ? "one of " : "") : ", ";
      names += fmt::format("`{}`", e.text);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, names);
}

template <class T>
ReadResult<T> read_enum_value(const Value& v, const Ctx& c) {
  if (v.is_object() && v.members().size() == 1) {
    const auto& [name, unit] = v.members().front();
    auto found = enum_by_name<T>(name);
    if (!found) return std::unexpected(Error{unknown_variant<T>(name), c.at(v)});
    if (!unit.is_null()) return std::unexpected(invalid_type(c, unit, "unit variant"));
    return *found;
  }
  if (!v.is_string()) return std::unexpected(invalid_type(c, v, "string or map"));
  if (auto found = enum_by_name<T>(v.as_string())) return *found;
  return std::unexpected(Error{unknown_variant<T>(v.as_string()), c.at(v)});
}

// Where the byte the cursor stands at lies (past any white space).
inline Position next_position(const Cursor& cur) {
  Position p = cur.consumed();
  ++p.column;
  return p;
}

template <class T>
ReadResult<T> read_enum_text(Cursor& cur, std::size_t depth) {
  const char next = cur.peek();
  if (next == '"') {
    auto v = cur.scalar();
    if (!v) return std::unexpected(v.error());
    return read_enum_value<T>(*v, Ctx{true});
  }
  if (next != '{') {
    const Position at = next_position(cur);
    // Still checked as JSON first: a malformed document is refused as such.
    if (next == '[') {
      if (auto r = cur.skip(depth); !r) return std::unexpected(r.error());
    } else if (auto v = cur.scalar(); !v) {
      return std::unexpected(v.error());
    }
    return std::unexpected(Error{"expected value", at});
  }
  if (auto r = cur.enter(depth); !r) return std::unexpected(r.error());
  std::string key;
  auto more = cur.object_first(&key);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(Error{"expected value", cur.consumed()});
  auto found = enum_by_name<T>(key);
  if (!found) return std::unexpected(Error{unknown_variant<T>(key), cur.key_end()});
  auto unit = cur.value(depth + 1);
  if (!unit) return std::unexpected(unit.error());
  if (!unit->is_null()) {
    unit->set_end(cur.consumed());
    return std::unexpected(invalid_type(Ctx{true}, *unit, "unit variant"));
  }
  more = cur.object_next(&key);
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(Error{"expected value", cur.key_end()});
  return *found;
}

}  // namespace torv::json::detail

#define TORV_JSON_ENUM_FORMS(E)                                              \
  namespace torv::json::detail {                                             \
  template <>                                                                \
  inline ReadResult<E> read_value<E>(const Value& v, const Ctx& c) {         \
    return read_enum_value<E>(v, c);                                         \
  }                                                                          \
  template <>                                                                \
  inline ReadResult<E> read_text_value<E>(Cursor & cur, std::size_t depth) { \
    return read_enum_text<E>(cur, depth);                                    \
  }                                                                          \
  }
