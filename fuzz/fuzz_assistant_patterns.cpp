// The assistant's file search: a glob for file names and an expression for their lines, both
// translated to the engine's syntax. The first line is the pattern, the rest the path or text
// it is matched against.
#include <re2/re2.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/assistant/search.hpp"
#include "fuzz/check.hpp"
#include "fuzz/utf8.hpp"

using torv::assistant::compile_regex;
using torv::assistant::Glob;

// The first `\W` or `\S` inside a class works out the code points outside the Unicode set once
// per process, a walk over every scalar value that takes seconds under the sanitizers. Done here,
// so the input that happens to reach it first is not taken for a hang.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(compile_regex("[\\W\\S]").has_value());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  const std::string_view pattern = input.substr(0, nl);
  const std::string_view subject = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  const re2::StringPiece text(subject.data(), subject.size());

  if (auto glob = Glob::compile(pattern)) {
    (void)glob->matches(subject);
    // A glob with no wildcard is the one path it names.
    if (fuzz::valid_utf8(pattern) && pattern.find_first_of("*?[") == std::string_view::npos)
      FUZZ_CHECK(glob->matches(pattern));
  }
  if (auto re = compile_regex(pattern)) (void)RE2::PartialMatch(text, **re);
  // The text quoted is an expression that finds it.
  if (fuzz::valid_utf8(subject) && subject.find('\0') == std::string_view::npos) {
    auto quoted = compile_regex(RE2::QuoteMeta(text));
    if (quoted) FUZZ_CHECK(RE2::PartialMatch(text, **quoted));
  }
  return 0;
}
