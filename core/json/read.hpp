#pragma once
// Typed, strict reading of JSON records with the texts callers and peers rely on:
//   "missing field `x`", "duplicate field `x`", "invalid type: string \"a\", expected u32",
//   "invalid value: integer `-1`, expected u32", "invalid length 1, expected struct X with 2 elements",
//   "unknown variant `x`, expected one of `a`, `b`".
//
// Declaring a record:
//   struct LeaseArgs { std::string world_id; std::optional<std::string> note; };
//   TORV_JSON_RECORD(LeaseArgs, world_id, note)          // JSON keys = member names
// or, with other keys or options:
//   inline auto torv_json_describe(const Foo*) {
//     return torv::json::record<Foo>("Foo", torv::json::field("memoryMb", &Foo::memory_mb),
//                                    torv::json::field("note", &Foo::note, torv::json::kSkipIfNone));
//   }
// Enums:  TORV_JSON_ENUM(LoaderKind, {LoaderKind::Vanilla, "vanilla"}, {LoaderKind::Fabric, "fabric"})

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/cursor.hpp"
#include "core/json/value.hpp"

namespace torv::json {

template <class T>
using ReadResult = std::expected<T, Error>;

// ---- record and enum descriptions -------------------------------------------------------

enum FieldFlags : unsigned {
  kNone = 0,
  kSkipIfNone = 1,  // writer leaves an absent optional out instead of writing null
  kDefault = 2,     // reader uses the member's default when the key (or a trailing array element) is absent
  kInArray = 4,     // in the array form the element must be there, even for an optional member
};

template <class C, class M>
struct Field {
  const char* key;
  M C::*member;
  unsigned flags = kNone;
};

template <class C, class M>
constexpr Field<C, M> field(const char* key, M C::*member, unsigned flags = kNone) {
  return {key, member, flags};
}

template <class C, class... Fs>
struct RecordDesc {
  const char* name;
  std::tuple<Fs...> fields;
  bool deny_unknown = false;
  // Array forms name the position of the first field an array does not reach and, when too
  // long, the number of fields ("invalid length 7, expected 6 elements in sequence"), as peers
  // that write records as sequences expect.
  bool counted_length = false;
};

// A description whose array form reports lengths as counted_length says.
template <class C, class... Fs>
constexpr RecordDesc<C, Fs...> counted(RecordDesc<C, Fs...> desc) {
  desc.counted_length = true;
  return desc;
}

template <class C, class... Fs>
constexpr RecordDesc<C, Fs...> record(const char* name, Fs... fs) {
  return {name, std::tuple<Fs...>(fs...)};
}

template <class E>
struct EnumEntry {
  E value;
  const char* text;
};

// ---- detection --------------------------------------------------------------------------

template <class T>
concept Described = requires(const T* p) {
  torv_json_describe(p);
};
template <class T>
concept EnumDescribed = requires(const T* p) {
  torv_json_enum(p);
};
// A type with a reading rule of its own: `torv_json_read(const T*, const Value&)` answers the
// value or a Json error whose message is the refusal (the position is added here). The value is small: the text
// reader builds a tree for it alone.
template <class T>
concept CustomRead = requires(const T* p, const Value& v) {
  { torv_json_read(p, v) } -> std::same_as<Result<T>>;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_string_map<std::unordered_map<std::string, T>> : std::true_type {};

namespace detail {

struct Ctx {
  bool positions;  // report positions (reading from text)
  std::optional<Position> at(const Value& v) const {
    if (!positions) return std::nullopt;
    return v.end();
  }
};

// Records that the failure happened inside `segment` (a member name, or "[i]" for an element).
inline Error&& inside(Error&& e, std::string_view segment) {
  if (e.path.empty())
    e.path = std::string(segment);
  else if (e.path.front() == '[')
    e.path = std::string(segment) + e.path;
  else
    e.path = std::string(segment) + "." + e.path;
  return std::move(e);
}

inline Error invalid_type(const Ctx& c, const Value& v, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", v.unexpected(), expected), c.at(v)};
}
inline Error invalid_value(const Ctx& c, const Value& v, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", v.unexpected(), expected), c.at(v)};
}

template <class T>
constexpr const char* int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else
    return "integer";
}

template <class T>
ReadResult<T> read_value(const Value& v, const Ctx& c);

template <class T>
ReadResult<T> read_integer(const Value& v, const Ctx& c) {
  if (v.kind() == Value::Kind::UInt) {
    if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(c, v, int_name<T>()));
    return static_cast<T>(v.as_uint());
  }
  if (v.kind() == Value::Kind::Int) {
    if constexpr (std::is_unsigned_v<T>) {
      // Only negative integers are stored as Int.
      return std::unexpected(invalid_value(c, v, int_name<T>()));
    } else {
      if (v.as_int() < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return std::unexpected(invalid_value(c, v, int_name<T>()));
      return static_cast<T>(v.as_int());
    }
  }
  return std::unexpected(invalid_type(c, v, int_name<T>()));
}

template <class T>
std::string expected_name() {
  if constexpr (Described<T>) {
    return fmt::format("struct {}", torv_json_describe(static_cast<const T*>(nullptr)).name);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "f64";
  } else if constexpr (std::is_integral_v<T>) {
    return int_name<T>();
  } else if constexpr (is_vector<T>::value) {
    return "a sequence";
  } else if constexpr (is_string_map<T>::value) {
    return "a map";
  } else if constexpr (is_optional<T>::value) {
    return "option";
  } else {
    return "a value";
  }
}

// "invalid length ..." for an array that stops before field `field` after `count` elements.
template <class C, class... Fs>
std::string short_array_text(const RecordDesc<C, Fs...>& desc, std::size_t count, std::size_t field) {
  constexpr std::size_t N = sizeof...(Fs);
  return fmt::format("invalid length {}, expected struct {} with {} element{}", desc.counted_length ? field : count,
                     desc.name, N, N == 1 ? "" : "s");
}

// "invalid length ..." for an array of `count` elements, more than the record has fields.
template <class C, class... Fs>
std::string long_array_text(const RecordDesc<C, Fs...>& desc, std::size_t count) {
  constexpr std::size_t N = sizeof...(Fs);
  if (desc.counted_length)
    return fmt::format("invalid length {}, expected {} element{} in sequence", count, N, N == 1 ? "" : "s");
  return fmt::format("invalid length {}, expected fewer elements in array", count);
}

template <class C, class... Fs>
ReadResult<C> read_record(const Value& v, const Ctx& c, const RecordDesc<C, Fs...>& desc) {
  constexpr std::size_t N = sizeof...(Fs);
  C out{};
  std::optional<Error> err;
  if (v.is_array()) {
    // A record may also arrive as an array of its fields in declaration order.
    const auto& items = v.items();
    std::size_t i = 0;
    auto each = [&](auto& f) {
      if (err) return;
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (i >= items.size()) {
        // A short array leaves trailing optional members absent and members with a default at
        // it, unless the record wants that element written out.
        if (!(f.flags & kInArray)) {
          if constexpr (is_optional<M>::value) {
            ++i;
            return;
          }
          if (f.flags & kDefault) {
            ++i;
            return;
          }
        }
        err = Error{short_array_text(desc, items.size(), i), c.at(v)};
        return;
      }
      auto r = read_value<M>(items[i], c);
      if (!r) {
        err = inside(std::move(r.error()), fmt::format("[{}]", i));
        return;
      }
      out.*(f.member) = std::move(*r);
      ++i;
    };
    std::apply([&](auto&... f) { (each(f), ...); }, desc.fields);
    if (err) return std::unexpected(*err);
    if (items.size() > N) return std::unexpected(Error{long_array_text(desc, items.size()), c.at(v)});
    return out;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(c, v, fmt::format("struct {}", desc.name)));
  const auto& members = v.members();
  const auto& key_ends = v.key_ends();
  std::array<bool, N> seen{};
  for (std::size_t m = 0; m < members.size() && !err; ++m) {
    const auto& [key, val] = members[m];
    bool known = false;
    std::size_t idx = 0;
    auto each = [&](auto& f) {
      if (known || err) {
        ++idx;
        return;
      }
      if (key == f.key) {
        known = true;
        if (seen[idx]) {
          std::optional<Position> at;
          if (c.positions && m < key_ends.size()) at = key_ends[m];
          err = Error{fmt::format("duplicate field `{}`", f.key), at};
          return;
        }
        seen[idx] = true;
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        auto r = read_value<M>(val, c);
        if (!r) {
          err = inside(std::move(r.error()), f.key);
          return;
        }
        out.*(f.member) = std::move(*r);
      }
      ++idx;
    };
    std::apply([&](auto&... f) { (each(f), ...); }, desc.fields);
    if (!known && !err && desc.deny_unknown) {
      std::optional<Position> at;
      if (c.positions && m < key_ends.size()) at = key_ends[m];
      err = Error{fmt::format("unknown field `{}`", key), at};
    }
  }
  if (err) return std::unexpected(*err);
  std::size_t idx = 0;
  auto check = [&](auto& f) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    if (!err && !seen[idx] && !is_optional<M>::value && !(f.flags & kDefault)) {
      err = Error{fmt::format("missing field `{}`", f.key), c.at(v)};
    }
    ++idx;
  };
  std::apply([&](auto&... f) { (check(f), ...); }, desc.fields);
  if (err) return std::unexpected(*err);
  return out;
}

template <class T>
ReadResult<T> read_value(const Value& v, const Ctx& c) {
  if constexpr (is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto r = read_value<typename T::value_type>(v, c);
    if (!r) return std::unexpected(r.error());
    return T{std::move(*r)};
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (Described<T>) {
    return read_record(v, c, torv_json_describe(static_cast<const T*>(nullptr)));
  } else if constexpr (CustomRead<T>) {
    auto r = torv_json_read(static_cast<const T*>(nullptr), v);
    if (!r) return std::unexpected(Error{r.error().message(), c.at(v)});
    return std::move(*r);
  } else if constexpr (EnumDescribed<T>) {
    const auto& entries = torv_json_enum(static_cast<const T*>(nullptr));
    if (!v.is_string()) return std::unexpected(invalid_type(c, v, "string or map"));
    for (const auto& e : entries)
      if (v.as_string() == e.text) return e.value;
    std::string names;
    for (const auto& e : entries) {
      if (!names.empty()) names += ", ";
      names += fmt::format("`{}`", e.text);
    }
    return std::unexpected(
        Error{fmt::format("unknown variant `{}`, expected one of {}", v.as_string(), names), c.at(v)});
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return std::unexpected(invalid_type(c, v, "a string"));
    return v.as_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind() != Value::Kind::Bool) return std::unexpected(invalid_type(c, v, "a boolean"));
    return v.as_bool();
  } else if constexpr (std::is_floating_point_v<T>) {
    switch (v.kind()) {
      case Value::Kind::Float:
        return static_cast<T>(v.as_float());
      case Value::Kind::Int:
        return static_cast<T>(v.as_int());
      case Value::Kind::UInt:
        return static_cast<T>(v.as_uint());
      default:
        return std::unexpected(invalid_type(c, v, "f64"));
    }
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer<T>(v, c);
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return std::unexpected(invalid_type(c, v, "a sequence"));
    T out;
    out.reserve(v.items().size());
    for (const auto& item : v.items()) {
      auto r = read_value<typename T::value_type>(item, c);
      if (!r) return std::unexpected(inside(std::move(r.error()), fmt::format("[{}]", out.size())));
      out.push_back(std::move(*r));
    }
    return out;
  } else if constexpr (is_string_map<T>::value) {
    if (!v.is_object()) return std::unexpected(invalid_type(c, v, "a map"));
    T out;
    for (const auto& [k, item] : v.members()) {
      auto r = read_value<typename T::mapped_type>(item, c);
      if (!r) return std::unexpected(inside(std::move(r.error()), k));
      out[k] = std::move(*r);
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON reading");
  }
}

// ---- reading straight from the text ------------------------------------------------------
//
// The same rules as above, walking the text with a Cursor instead of a parsed tree: members a
// record does not name are skipped without building anything, and only a member typed as a
// Value gets a tree. Texts and positions match the tree reader's, so a failure here is what
// read_value would have said about parse(text) — a failure in the text's syntax anywhere wins
// over a value that does not fit (read_text checks the rest of the document before answering).

template <class T>
ReadResult<T> read_text_value(Cursor& cur, std::size_t depth);

// A failure below `segment`: a reader's refusal learns where it happened; a syntax failure keeps
// the bare form parse() gives it.
inline Error below(Cursor& cur, Error&& e, std::string_view segment) {
  if (cur.syntax_failed()) return std::move(e);
  return inside(std::move(e), segment);
}

// The text holds an array or object where T wants something else: steps past it and lets the
// tree reader word the refusal from an empty stand-in that ends where the value ended.
template <class T>
ReadResult<T> read_container_mismatch(Cursor& cur, std::size_t depth) {
  bool is_array = cur.peek() == '[';
  // A member the reader names: the depth limit holds inside it, whatever skipped members may do.
  if (auto r = cur.skip(depth, true); !r) return std::unexpected(r.error());
  Value stand_in = is_array ? Value::array() : Value::object();
  stand_in.set_end(cur.consumed());
  return read_value<T>(stand_in, Ctx{true});
}

// A record written as an array: its fields in order, past the opening bracket.
template <class C, class... Fs>
ReadResult<C> read_record_array_text(Cursor& cur, std::size_t depth, const RecordDesc<C, Fs...>& desc) {
  C out{};
  std::optional<Error> err;
  auto more = cur.array_first();
  if (!more) return std::unexpected(more.error());
  std::size_t i = 0;      // fields handled
  std::size_t count = 0;  // elements read
  auto each = [&](auto& f) {
    if (err) return;
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    if (!*more) {
      if (!(f.flags & kInArray)) {
        if constexpr (is_optional<M>::value) {
          ++i;
          return;
        }
        if (f.flags & kDefault) {
          ++i;
          return;
        }
      }
      err = Error{short_array_text(desc, count, i), cur.consumed()};
      return;
    }
    auto r = read_text_value<M>(cur, depth + 1);
    if (!r) {
      err = below(cur, std::move(r.error()), fmt::format("[{}]", i));
      return;
    }
    out.*(f.member) = std::move(*r);
    ++i;
    ++count;
    more = cur.array_next();
    if (!more) err = std::move(more.error());
  };
  std::apply([&](auto&... f) { (each(f), ...); }, desc.fields);
  if (err) return std::unexpected(std::move(*err));
  if (*more) {
    // Count the extra elements for the refusal.
    while (*more) {
      if (auto r = cur.skip(depth + 1); !r) return std::unexpected(r.error());
      ++count;
      more = cur.array_next();
      if (!more) return std::unexpected(more.error());
    }
    return std::unexpected(Error{long_array_text(desc, count), cur.consumed()});
  }
  return out;
}

// The first field the object left out that has neither an optional type nor a default.
template <class C, class... Fs>
std::optional<Error> missing_field(Cursor& cur, const RecordDesc<C, Fs...>& desc,
                                   const std::array<bool, sizeof...(Fs)>& seen) {
  std::optional<Error> err;
  std::size_t idx = 0;
  auto check = [&](auto& f) {
    using M = std::remove_cvref_t<decltype(std::declval<C&>().*(f.member))>;
    if (!err && !seen[idx] && !is_optional<M>::value && !(f.flags & kDefault)) {
      err = Error{fmt::format("missing field `{}`", f.key), cur.consumed()};
    }
    ++idx;
  };
  std::apply([&](auto&... f) { (check(f), ...); }, desc.fields);
  return err;
}

// A record written as an object: its members in any order, past the opening brace.
template <class C, class... Fs>
ReadResult<C> read_record_object_text(Cursor& cur, std::size_t depth, const RecordDesc<C, Fs...>& desc) {
  constexpr std::size_t N = sizeof...(Fs);
  C out{};
  std::optional<Error> err;
  std::array<bool, N> seen{};
  std::string key;
  auto more = cur.object_first(&key);
  while (!err) {
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    bool known = false;
    std::size_t idx = 0;
    auto each = [&](auto& f) {
      if (known || err) {
        ++idx;
        return;
      }
      if (key == f.key) {
        known = true;
        if (seen[idx]) {
          err = Error{fmt::format("duplicate field `{}`", f.key), cur.key_end()};
          return;
        }
        seen[idx] = true;
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        auto r = read_text_value<M>(cur, depth + 1);
        if (!r) {
          err = below(cur, std::move(r.error()), f.key);
          return;
        }
        out.*(f.member) = std::move(*r);
      }
      ++idx;
    };
    std::apply([&](auto&... f) { (each(f), ...); }, desc.fields);
    if (err) break;
    if (!known) {
      if (desc.deny_unknown) {
        err = Error{fmt::format("unknown field `{}`", key), cur.key_end()};
        break;
      }
      if (auto r = cur.skip(depth + 1); !r) return std::unexpected(r.error());
    }
    more = cur.object_next(&key);
  }
  if (err) return std::unexpected(std::move(*err));
  err = missing_field(cur, desc, seen);
  if (err) return std::unexpected(std::move(*err));
  return out;
}

template <class C, class... Fs>
ReadResult<C> read_record_text(Cursor& cur, std::size_t depth, const RecordDesc<C, Fs...>& desc) {
  char open = cur.peek();
  if (open != '[' && open != '{') {
    auto v = cur.scalar();
    if (!v) return std::unexpected(v.error());
    return read_record(*v, Ctx{true}, desc);
  }
  if (auto r = cur.enter(depth); !r) return std::unexpected(r.error());
  if (open == '[') return read_record_array_text(cur, depth, desc);
  return read_record_object_text(cur, depth, desc);
}

template <class T>
ReadResult<T> read_text_value(Cursor& cur, std::size_t depth) {
  char next = cur.peek();
  bool container = next == '[' || next == '{';
  if constexpr (is_optional<T>::value) {
    if (next == 'n') {
      auto v = cur.scalar();
      if (!v) return std::unexpected(v.error());
      return T{};
    }
    auto r = read_text_value<typename T::value_type>(cur, depth);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{std::move(*r)};
  } else if constexpr (std::is_same_v<T, Value>) {
    return cur.value(depth);
  } else if constexpr (Described<T>) {
    return read_record_text(cur, depth, torv_json_describe(static_cast<const T*>(nullptr)));
  } else if constexpr (CustomRead<T>) {
    auto v = cur.value(depth);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_value<T>(*v, Ctx{true});
  } else if constexpr (is_vector<T>::value) {
    if (next != '[') {
      if (container) return read_container_mismatch<T>(cur, depth);
      auto v = cur.scalar();
      if (!v) return std::unexpected(v.error());
      return read_value<T>(*v, Ctx{true});
    }
    if (auto r = cur.enter(depth); !r) return std::unexpected(r.error());
    T out;
    auto more = cur.array_first();
    while (more && *more) {
      auto r = read_text_value<typename T::value_type>(cur, depth + 1);
      if (!r) return std::unexpected(below(cur, std::move(r.error()), fmt::format("[{}]", out.size())));
      out.push_back(std::move(*r));
      more = cur.array_next();
    }
    if (!more) return std::unexpected(more.error());
    return out;
  } else if constexpr (is_string_map<T>::value) {
    if (next != '{') {
      if (container) return read_container_mismatch<T>(cur, depth);
      auto v = cur.scalar();
      if (!v) return std::unexpected(v.error());
      return read_value<T>(*v, Ctx{true});
    }
    if (auto r = cur.enter(depth); !r) return std::unexpected(r.error());
    T out;
    std::string key;
    auto more = cur.object_first(&key);
    while (more && *more) {
      auto r = read_text_value<typename T::mapped_type>(cur, depth + 1);
      if (!r) return std::unexpected(below(cur, std::move(r.error()), key));
      out[key] = std::move(*r);
      more = cur.object_next(&key);
    }
    if (!more) return std::unexpected(more.error());
    return out;
  } else {
    // Scalars and enums: a small value read on its own, judged by the tree reader's rules.
    if (container) return read_container_mismatch<T>(cur, depth);
    auto v = cur.scalar();
    if (!v) return std::unexpected(v.error());
    return read_value<T>(*v, Ctx{true});
  }
}

// Reads T from a whole document. `syntax`, when given, tells a text that is not JSON (true)
// from JSON that does not fit T (false).
template <class T>
ReadResult<T> read_document(std::string_view text, ParseOptions options, bool* syntax) {
  Cursor cur(text, options);
  cur.skip_ws();
  auto r = read_text_value<T>(cur, 0);
  if (r) {
    if (auto end = cur.finish(); !end) r = std::unexpected(std::move(end.error()));
  } else if (!cur.syntax_failed()) {
    // The value does not fit, but a document that is not JSON is refused as such, wherever
    // its fault lies.
    Cursor whole(text, options);
    whole.skip_ws();
    auto checked = whole.skip(0);
    if (checked) checked = whole.finish();
    if (!checked) {
      if (syntax) *syntax = true;
      return std::unexpected(std::move(checked.error()));
    }
  }
  if (syntax) *syntax = !r && cur.syntax_failed();
  return r;
}

}  // namespace detail

// Reads a value that was already parsed (IPC arguments): errors carry no position.
template <class T>
ReadResult<T> read(const Value& v) {
  return detail::read_value<T>(v, detail::Ctx{false});
}

// Parses text and reads it (request bodies, outside answers): errors carry line and column.
template <class T>
ReadResult<T> read_text(std::string_view text, ParseOptions options = {}) {
  return detail::read_document<T>(text, options, nullptr);
}

// As read_text, and says whether a failure is the text not being JSON at all (a refusal of the
// request as malformed) rather than JSON that does not fit T.
template <class T>
ReadResult<T> read_text(std::string_view text, ParseOptions options, bool& not_json) {
  return detail::read_document<T>(text, options, &not_json);
}

}  // namespace torv::json

// ---- declaration macros -----------------------------------------------------------------

#define TORV_JSON_PP_NARG(...) TORV_JSON_PP_NARG_(__VA_ARGS__, TORV_JSON_PP_RSEQ())
#define TORV_JSON_PP_NARG_(...) TORV_JSON_PP_ARG_N(__VA_ARGS__)
#define TORV_JSON_PP_ARG_N(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, \
                           _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, N, ...)                        \
  N
#define TORV_JSON_PP_RSEQ() \
  32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1
#define TORV_JSON_PP_CAT(a, b) TORV_JSON_PP_CAT_(a, b)
#define TORV_JSON_PP_CAT_(a, b) a##b
#define TORV_JSON_F(T, m) ::torv::json::field(#m, &T::m)
#define TORV_JSON_FE_1(T, a) TORV_JSON_F(T, a)
#define TORV_JSON_FE_2(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_1(T, __VA_ARGS__)
#define TORV_JSON_FE_3(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_2(T, __VA_ARGS__)
#define TORV_JSON_FE_4(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_3(T, __VA_ARGS__)
#define TORV_JSON_FE_5(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_4(T, __VA_ARGS__)
#define TORV_JSON_FE_6(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_5(T, __VA_ARGS__)
#define TORV_JSON_FE_7(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_6(T, __VA_ARGS__)
#define TORV_JSON_FE_8(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_7(T, __VA_ARGS__)
#define TORV_JSON_FE_9(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_8(T, __VA_ARGS__)
#define TORV_JSON_FE_10(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_9(T, __VA_ARGS__)
#define TORV_JSON_FE_11(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_10(T, __VA_ARGS__)
#define TORV_JSON_FE_12(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_11(T, __VA_ARGS__)
#define TORV_JSON_FE_13(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_12(T, __VA_ARGS__)
#define TORV_JSON_FE_14(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_13(T, __VA_ARGS__)
#define TORV_JSON_FE_15(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_14(T, __VA_ARGS__)
#define TORV_JSON_FE_16(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_15(T, __VA_ARGS__)
#define TORV_JSON_FE_17(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_16(T, __VA_ARGS__)
#define TORV_JSON_FE_18(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_17(T, __VA_ARGS__)
#define TORV_JSON_FE_19(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_18(T, __VA_ARGS__)
#define TORV_JSON_FE_20(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_19(T, __VA_ARGS__)
#define TORV_JSON_FE_21(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_20(T, __VA_ARGS__)
#define TORV_JSON_FE_22(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_21(T, __VA_ARGS__)
#define TORV_JSON_FE_23(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_22(T, __VA_ARGS__)
#define TORV_JSON_FE_24(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_23(T, __VA_ARGS__)
#define TORV_JSON_FE_25(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_24(T, __VA_ARGS__)
#define TORV_JSON_FE_26(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_25(T, __VA_ARGS__)
#define TORV_JSON_FE_27(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_26(T, __VA_ARGS__)
#define TORV_JSON_FE_28(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_27(T, __VA_ARGS__)
#define TORV_JSON_FE_29(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_28(T, __VA_ARGS__)
#define TORV_JSON_FE_30(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_29(T, __VA_ARGS__)
#define TORV_JSON_FE_31(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_30(T, __VA_ARGS__)
#define TORV_JSON_FE_32(T, a, ...) TORV_JSON_F(T, a), TORV_JSON_FE_31(T, __VA_ARGS__)

// Declares a record whose JSON keys are its member names, in this order.
#define TORV_JSON_RECORD(T, ...)                                                                                     \
  [[maybe_unused]] inline auto torv_json_describe(const T*) {                                                        \
    return ::torv::json::record<T>(#T,                                                                               \
                                   TORV_JSON_PP_CAT(TORV_JSON_FE_, TORV_JSON_PP_NARG(__VA_ARGS__))(T, __VA_ARGS__)); \
  }

// Declares an enum read and written as one of the given texts.
#define TORV_JSON_ENUM(E, ...)                                                    \
  [[maybe_unused]] inline const auto& torv_json_enum(const E*) {                  \
    static const std::vector<::torv::json::EnumEntry<E>> entries = {__VA_ARGS__}; \
    return entries;                                                               \
  }
