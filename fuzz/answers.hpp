#pragma once
// What the targets reading platform answers share: the first byte picks which answer the rest
// is read as, and an answer that reads must survive a write and a second read unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "fuzz/check.hpp"

namespace fuzz {

// `reader` is how the product reads that answer; the reread uses it too.
template <class T, class Reader>
void check_answer(std::string_view text, Reader reader) {
  auto typed = reader(text);
  if (!typed) return;
  const std::string written = torv::json::write(*typed);
  auto reread = reader(written);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(torv::json::write(*reread) == written);
}

template <class T>
void check_answer(std::string_view text) {
  check_answer<T>(text, [](std::string_view t) { return torv::json::read_text<T>(t); });
}

// The selector byte and the answer text.
struct Selected {
  std::uint8_t selector = 0;
  std::string_view text;
};

inline Selected select(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  return {data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace fuzz
