/*
 * Turns values into an ordered JSON tree and then into compact text: write() passes the result of
 * to_json() to dump(). to_json() chooses one branch at compile time from the static type and calls
 * itself for the content of optionals, record fields, vector elements and map values, so nested
 * data follows the same rules. Dynamic Value trees take a separate route through
 * detail::value_to_json(), which chooses at run time by kind.
 */
#pragma once
// Writing described records as JSON in their declared key order (compact; invalid UTF-8 in
// texts is replaced rather than thrown). Includes nlohmann: include only where records are
// written.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/read.hpp"

namespace torv::json {

using Json = nlohmann::ordered_json;

template <class T>
Json to_json(const T& v);

namespace detail {
inline Json value_to_json(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return v.as_bool();
    case Value::Kind::Int:
      return v.as_int();
    case Value::Kind::UInt:
      return v.as_uint();
    case Value::Kind::Float:
      return v.as_float();
    case Value::Kind::String:
      return v.as_string();
    case Value::Kind::Array: {
      Json a = Json::array();
      for (const auto& i : v.items()) a.push_back(value_to_json(i));
      return a;
    }
    case Value::Kind::Object: {
      Json o = Json::object();
      for (const auto& [k, m] : v.members()) o[k] = value_to_json(m);
      return o;
    }
  }
  // Reached only when kind() matches none of the cases above; the result is then null.
  return nullptr;
}
}  // namespace detail

template <class T>
Json to_json(const T& v) {
  if constexpr (is_optional<T>::value) {
    if (!v) return nullptr;
    return to_json(*v);
  } else if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return Json::parse(v.dump());
  } else if constexpr (std::is_same_v<T, Value>) {
    return detail::value_to_json(v);
  } else if constexpr (Described<T>) {
    const auto desc = torv_json_describe(static_cast<const T*>(nullptr));
    Json o = Json::object();
    std::apply(
        [&](const auto&... f) {
          auto put = [&](const auto& fd) {
            using M = std::remove_cvref_t<decltype(v.*(fd.member))>;
            // A field that holds nothing is left out only if it carries kSkipIfNone; without the
            // flag its key stays, with null as the value.
            if constexpr (is_optional<M>::value) {
              if ((fd.flags & kSkipIfNone) && !(v.*(fd.member))) return;
            }
            o[fd.key] = to_json(v.*(fd.member));
          };
          (put(f), ...);
        },
        desc.fields);
    return o;
  } else if constexpr (EnumDescribed<T>) {
    // Linear search of the enum's table: the first entry with an equal value gives the text, and a
    // value with no entry becomes null.
    for (const auto& e : torv_json_enum(static_cast<const T*>(nullptr)))
      if (e.value == v) return e.text;
    return nullptr;
  } else if constexpr (is_vector<T>::value) {
    Json a = Json::array();
    for (const auto& i : v) a.push_back(to_json(i));
    return a;
  } else if constexpr (is_string_map<T>::value) {
    Json o = Json::object();
    for (const auto& [k, i] : v) o[k] = to_json(i);
    return o;
  } else {
    // Whatever no branch above claimed must be convertible by nlohmann itself, or this does not
    // compile.
    return Json(v);
  }
}

// Compact text; invalid UTF-8 becomes U+FFFD.
inline std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
inline std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class T>
std::string write(const T& v) {
  return dump(to_json(v));
}

}  // namespace torv::json
