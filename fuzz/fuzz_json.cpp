// Strict JSON: the document parser and the typed reader (straight from text and from a tree).
// Both readers must agree on what they accept, and what they accept must survive a write and
// a second read unchanged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "fuzz/check.hpp"

namespace fuzzrec {

enum class Colour { Red, Green, Blue };
TORV_JSON_ENUM(Colour, {Colour::Red, "red"}, {Colour::Green, "green"}, {Colour::Blue, "blue"})

struct Inner {
  std::string name;
  std::optional<std::uint32_t> size;
  std::vector<Colour> colours;
};
TORV_JSON_RECORD(Inner, name, size, colours)

struct Outer {
  std::uint64_t id = 0;
  std::int64_t delta = 0;
  bool on = false;
  std::optional<Colour> colour;
  std::optional<Inner> inner;
  std::vector<std::optional<Inner>> items;
  std::map<std::string, std::int32_t> counts;
  std::optional<std::vector<std::string>> tags;
};
TORV_JSON_RECORD(Outer, id, delta, on, colour, inner, items, counts, tags)

}  // namespace fuzzrec

using namespace torv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto tree = json::parse(text);
  if (tree) {
    std::string dumped = tree->dump();
    auto again = json::parse(dumped);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->dump() == dumped);
  }

  bool not_json = false;
  auto typed = json::read_text<fuzzrec::Outer>(text, {}, not_json);
  // Text the parser refuses is not JSON to the typed reader either, and the other way round.
  if (!tree) FUZZ_CHECK(!typed.has_value() && not_json);
  if (typed) FUZZ_CHECK(tree.has_value());
  if (tree) {
    auto from_tree = json::read<fuzzrec::Outer>(*tree);
    FUZZ_CHECK(from_tree.has_value() == typed.has_value());
    if (typed) FUZZ_CHECK(json::write(*from_tree) == json::write(*typed));
  }
  if (typed) {
    std::string written = json::write(*typed);
    auto reread = json::read_text<fuzzrec::Outer>(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(json::write(*reread) == written);
  }
  return 0;
}
