#include "core/assistant/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os/fd.hpp"
#include "core/util/utf8.hpp"

namespace torv::assistant {

namespace fs = std::filesystem;

namespace {

// ---- text helpers -----------------------------------------------------------------------

// Decodes valid UTF-8 (callers pass checked or lossily converted text).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string hex_char(char32_t c) { return fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c)); }

// ---- directory walk ---------------------------------------------------------------------

struct DirStream {
  DIR* dir = nullptr;
  ~DirStream() {
    if (dir) ::closedir(dir);
  }
};

// Whether the entry is a regular file or a folder, judged without following a link.
void entry_type(int dir_fd, const struct dirent& d, bool& regular, bool& folder) {
  regular = d.d_type == DT_REG;
  folder = d.d_type == DT_DIR;
  if (d.d_type != DT_UNKNOWN) return;
  struct stat st {};
  if (::fstatat(dir_fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  regular = S_ISREG(st.st_mode);
  folder = S_ISDIR(st.st_mode);
}

// Walks the open folder `dir` (whose path relative to the start is `prefix`) at `level`, and
// closes it; false once the visitor asked to stop.
bool walk_folder(os::Fd dir, std::string& prefix, int level, const std::function<bool(const WalkEntry&)>& visit) {
  DirStream stream{::fdopendir(dir.get())};
  if (!stream.dir) return true;
  // The stream owns the descriptor from here on.
  const int dir_fd = dir.release();
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(stream.dir);
    if (!d) return true;  // the end, or a folder that cannot be read further: passed over
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    const std::size_t keep = prefix.size();
    if (!prefix.empty()) prefix += '/';
    prefix += name;
    bool regular = false, folder = false;
    entry_type(dir_fd, *d, regular, folder);
    bool go_on = visit(WalkEntry{prefix, dir_fd, d->d_name, regular});
    if (go_on && folder && level < MAX_WALK_DEPTH) {
      os::Fd sub{::openat(dir_fd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
      if (sub.valid()) go_on = walk_folder(std::move(sub), prefix, level + 1, visit);
    }
    prefix.resize(keep);
    if (!go_on) return false;
  }
}

// ---- glob -------------------------------------------------------------------------------

std::string glob_error(std::size_t position, std::string_view reason) {
  return fmt::format("Pattern syntax error near position {}: {}", position, reason);
}

constexpr std::string_view kRecursiveComponent = "recursive wildcards must form a single path component";

// Parses the bracket set starting at `p[i]` == '['. On success appends its RE2 class and
// moves `i` past the closing ']'.
bool bracket_set(const std::vector<char32_t>& p, std::size_t& i, std::string& out) {
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && p[j] == U'!') {
    negated = true;
    ++j;
  }
  std::vector<char32_t> members;
  const std::size_t first = j;
  while (j < p.size() && (p[j] != U']' || j == first)) members.push_back(p[j++]);
  if (j >= p.size() || members.empty()) return false;
  std::string cls;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k + 2 < members.size() && members[k + 1] == U'-') {
      if (members[k] <= members[k + 2]) cls += hex_char(members[k]) + "-" + hex_char(members[k + 2]);
      k += 2;
    } else {
      cls += hex_char(members[k]);
    }
  }
  // A set whose only range runs backwards holds nothing.
  if (cls.empty()) cls = "\\x{0}-\\x{10FFFF}", negated = !negated;
  out += negated ? "[^" + cls + "]" : "[" + cls + "]";
  i = j + 1;
  return true;
}

// The RE2 form of a glob, or its syntax error.
Result<std::string> glob_to_regex(std::string_view pattern) {
  const auto p = code_points(pattern);
  std::string out = "(?s)";
  for (std::size_t i = 0; i < p.size();) {
    const char32_t c = p[i];
    if (c == U'*') {
      std::size_t run = 1;
      while (i + run < p.size() && p[i + run] == U'*') ++run;
      if (run >= 3)
        return fail(CoreError::assistant(glob_error(i + 2, "wildcards are either regular `*` or recursive `**`")));
      if (run == 1) {
        out += ".*";
        ++i;
        continue;
      }
      if (i > 0 && p[i - 1] != U'/') return fail(CoreError::assistant(glob_error(i - 1, kRecursiveComponent)));
      if (i + 2 < p.size() && p[i + 2] != U'/')
        return fail(CoreError::assistant(glob_error(i + 2, kRecursiveComponent)));
      const bool at_start = i == 0, at_end = i + 2 == p.size();
      if (at_start && at_end) {
        out += ".*";
      } else if (at_start) {
        out += "(?:.*/)?";  // "**/": any folders, none included
        ++i;                // the '/' is part of it
      } else if (at_end) {
        out += ".*";  // "/**": the '/' already written, then anything below
      } else {
        out += "(?:.*/)?";  // "/**/": the first '/' written, then folders
        ++i;
      }
      i += 2;
    } else if (c == U'?') {
      out += '.';
      ++i;
    } else if (c == U'[') {
      if (!bracket_set(p, i, out)) return fail(CoreError::assistant(glob_error(i, "invalid range pattern")));
    } else {
      out += hex_char(c);
      ++i;
    }
  }
  return out;
}

// ---- regular expressions ----------------------------------------------------------------

// Unicode forms of the Perl classes (the engine's own are ASCII-only): word characters are
// letters, marks, decimal digits, connector punctuation and the joiners; white space is the
// White_Space property.
constexpr std::string_view kWordSet = "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view kSpaceSet =
    "\\t\\n\\x{B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
constexpr int kMaxNesting = 250;

struct RegexFault {
  std::size_t start;  // in code points
  std::size_t length;
  std::string text;
};

std::string regex_error_layout(std::string_view pattern, const RegexFault& f) {
  return fmt::format("regex parse error:\n    {}\n    {}{}\nerror: {}", pattern, std::string(f.start, ' '),
                     std::string(std::max<std::size_t>(f.length, 1), '^'), f.text);
}

struct Rewrite {
  std::string out;
  std::optional<RegexFault> fault;
};

// The code points outside `set` as ranges for a class body, so a negated Perl class can stand
// inside any class, negated or not, with the same Unicode meaning it has outside one. The
// engine itself is the judge: every scalar value is run past `[set]` once and the runs that do
// not match become ranges (the surrogates are no scalar values and are left out).
std::string complement_ranges(std::string_view set) {
  const RE2 in_set(fmt::format("([{}]+)", set));
  std::string out;
  char32_t next = 0;                    // the first code point not yet covered
  auto gap_until = [&](char32_t end) {  // adds [next, end) when not empty
    if (next < end) out += next + 1 == end ? hex_char(next) : hex_char(next) + "-" + hex_char(end - 1);
  };
  using Span = std::pair<char32_t, char32_t>;  // [first, end)
  for (const auto& [lo, hi] : {Span{0, 0xD800}, Span{0xE000, 0x110000}}) {
    std::string all;
    all.reserve((hi - lo) * 4);
    for (char32_t c = lo; c < hi; ++c) util::append_utf8(all, c);
    re2::StringPiece rest(all);
    re2::StringPiece run;
    next = lo;
    while (RE2::FindAndConsume(&rest, in_set, &run)) {
      const std::size_t start = static_cast<std::size_t>(run.data() - all.data());
      const std::size_t end = start + run.size();
      const auto first = code_points(std::string_view(all).substr(start, 4)).front();
      char32_t last = first;
      for (std::size_t k = end; k-- > start;)
        if ((static_cast<unsigned char>(all[k]) & 0xC0) != 0x80) {
          last = code_points(std::string_view(all).substr(k, end - k)).front();
          break;
        }
      gap_until(first);
      next = last + 1;
    }
    gap_until(hi);
    next = hi;
  }
  return out;
}

// The body of a class that holds what `\W` (or `\S`) stands for: every code point outside the
// Unicode word (or space) set. Worked out once, on first use.
const std::string& not_word_ranges() {
  static const std::string ranges = complement_ranges(kWordSet);
  return ranges;
}
const std::string& not_space_ranges() {
  static const std::string ranges = complement_ranges(kSpaceSet);
  return ranges;
}

// Rewrites a class body's escape (inside "[...]") to the meaning it has outside a class.
void rewrite_class_escape(char c, std::string& body) {
  switch (c) {
    case 'd':
      body += "\\p{Nd}";
      break;
    case 'D':
      body += "\\P{Nd}";
      break;
    case 'w':
      body += kWordSet;
      break;
    case 's':
      body += kSpaceSet;
      break;
    case 'W':
      body += not_word_ranges();
      break;
    case 'S':
      body += not_space_ranges();
      break;
    default:
      body += '\\';
      body += c;
  }
}

// Rewrites the class starting at byte `i` ('['); returns the index after it, or npos when it
// never closes (the engine reports that).
std::size_t rewrite_class(std::string_view p, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && p[j] == '^') negated = true, ++j;
  std::string body;
  const std::size_t first = j;
  for (; j < p.size(); ++j) {
    const char c = p[j];
    if (c == ']' && j != first) break;
    if (c == '\\' && j + 1 < p.size()) {
      rewrite_class_escape(p[++j], body);
    } else if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      body += p.substr(j, close + 2 - j);
      j = close + 1;
    } else {
      body += c;
    }
  }
  if (j >= p.size()) return std::string_view::npos;
  out += (negated ? "[^" : "[") + body + "]";
  return j + 1;
}

std::size_t column(std::string_view p, std::size_t byte) { return code_points(p.substr(0, byte)).size(); }

// What the engine needs to behave as the tools promise, and the faults it would word
// differently or not see: back-references, look-around, groups that never close, nesting.
Rewrite rewrite_regex(std::string_view p) {
  Rewrite r;
  std::vector<std::size_t> open;
  auto fail = [&](std::size_t at, std::size_t len, std::string text) {
    r.fault = RegexFault{column(p, at), len, std::move(text)};
    return r;
  };
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e >= '1' && e <= '9') return fail(i, 2, "backreferences are not supported");
      if (e == 'd')
        r.out += "\\p{Nd}";
      else if (e == 'D')
        r.out += "\\P{Nd}";
      else if (e == 'w')
        r.out += fmt::format("[{}]", kWordSet);
      else if (e == 'W')
        r.out += fmt::format("[^{}]", kWordSet);
      else if (e == 's')
        r.out += fmt::format("[{}]", kSpaceSet);
      else if (e == 'S')
        r.out += fmt::format("[^{}]", kSpaceSet);
      else
        r.out += p.substr(i, 2);
      i += 2;
    } else if (c == '[') {
      const std::size_t next = rewrite_class(p, i, r.out);
      if (next == std::string_view::npos) {
        r.out += p.substr(i);  // unclosed: the engine words it
        break;
      }
      i = next;
    } else if (c == '(') {
      for (std::string_view look : {"(?=", "(?!", "(?<=", "(?<!"})
        if (p.substr(i).starts_with(look))
          return fail(i, look.size(), "look-around, including look-ahead and look-behind, is not supported");
      open.push_back(i);
      if (open.size() > static_cast<std::size_t>(kMaxNesting))
        return fail(i, 1, fmt::format("exceed the maximum number of nested parentheses/brackets ({})", kMaxNesting));
      if (p.substr(i).starts_with("(?<")) {
        r.out += "(?P<";  // the named-group spelling this engine knows
        i += 3;
      } else {
        r.out += c;
        ++i;
      }
    } else if (c == ')') {
      if (open.empty()) return fail(i, 1, "unopened group");
      open.pop_back();
      r.out += c;
      ++i;
    } else {
      r.out += c;
      ++i;
    }
  }
  if (!open.empty()) return fail(open.back(), 1, "unclosed group");
  return r;
}

std::string engine_fault(int code) {
  switch (code) {
    case RE2::ErrorBadEscape:
    case RE2::ErrorTrailingBackslash:
      return "incomplete escape sequence";
    case RE2::ErrorBadCharClass:
    case RE2::ErrorMissingBracket:
      return "unclosed character class";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorRepeatArgument:
      return "repetition operator missing expression";
    case RE2::ErrorRepeatSize:
      return "invalid repetition count";
    case RE2::ErrorRepeatOp:
      return "invalid repetition operator";
    case RE2::ErrorBadNamedCapture:
      return "invalid capture group name";
    default:
      return "invalid regular expression";
  }
}

// ---- grep -------------------------------------------------------------------------------

// Scans a file's lines as they stream in, keeping the matches it may still answer. The file
// counts only once it has proved to be UTF-8 text to its end, as a whole read would.
class LineScanner {
 public:
  LineScanner(const RE2& re, std::string shown, std::size_t room) : re_(re), shown_(std::move(shown)), room_(room) {}

  // False once the text is known not to be UTF-8.
  bool feed(std::string_view chunk) {
    for (;;) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        carry_.append(chunk);
        return true;
      }
      carry_.append(chunk.substr(0, nl));
      if (!line_done()) return false;
      chunk.remove_prefix(nl + 1);
    }
  }
  // The last line, without '\n', keeps a trailing '\r'. False when it is not UTF-8.
  bool finish() {
    at_end_ = true;
    return carry_.empty() || line_done();
  }

  std::vector<GrepMatch>& matches() { return matches_; }
  // Whether a match beyond the room left was met.
  bool overflowed() const { return overflowed_; }

 private:
  bool line_done() {
    std::string_view line = carry_;
    if (line.ends_with('\r') && !at_end_) line.remove_suffix(1);
    ++line_number_;
    bool ok = util::is_valid_utf8(line);
    if (ok && !overflowed_ && RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re_)) {
      if (matches_.size() >= room_)
        overflowed_ = true;
      else
        matches_.push_back(GrepMatch{shown_, line_number_, truncate_line(line)});
    }
    carry_.clear();
    return ok;
  }

  const RE2& re_;
  std::string shown_;
  std::size_t room_;
  std::string carry_;
  std::uint64_t line_number_ = 0;
  std::vector<GrepMatch> matches_;
  bool overflowed_ = false;
  bool at_end_ = false;
};

// Scans an open file to its end; none when it is not UTF-8 text or cannot be read.
std::optional<LineScanner> scan_file(const OpenFile& file, const RE2& re, std::string shown, std::size_t room) {
  LineScanner scanner(re, std::move(shown), room);
  std::string buf(64 * 1024, '\0');
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(file.fd(), buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    at += n;
    if (!scanner.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return std::nullopt;
  }
  if (!scanner.finish()) return std::nullopt;
  return scanner;
}

// Adds a scanned file's matches; true when the limit was passed and the search must stop.
bool take_matches(LineScanner& scanned, GrepFilesResult& out) {
  for (auto& m : scanned.matches()) out.matches.push_back(std::move(m));
  if (scanned.overflowed()) out.truncated = true;
  return out.truncated;
}

}  // namespace

std::string truncate_line(std::string_view line) {
  if (line.size() <= MAX_LINE_BYTES) return std::string(line);
  std::size_t cut = MAX_LINE_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + " \u2026";
}

void walk_tree(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit) {
  os::Fd fd{::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd.valid()) return;
  std::string prefix;
  walk_folder(std::move(fd), prefix, 1, visit);
}

Glob::Glob() = default;
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;
Glob::~Glob() = default;

Result<Glob> Glob::compile(std::string_view pattern) {
  auto regex = glob_to_regex(pattern);
  if (!regex) return fail(std::move(regex).error());
  RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);
  Glob g;
  g.re_ = std::make_unique<RE2>(re2::StringPiece(regex->data(), regex->size()), options);
  if (!g.re_->ok()) return fail(CoreError::assistant(glob_error(0, g.re_->error())));
  return g;
}

bool Glob::matches(std::string_view path) const {
  return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *re_);
}

Result<std::unique_ptr<RE2>> compile_regex(std::string_view pattern) {
  Rewrite rw = rewrite_regex(pattern);
  if (rw.fault) return fail(CoreError::assistant(regex_error_layout(pattern, *rw.fault)));
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(MAX_REGEX_PROGRAM_BYTES);
  auto re = std::make_unique<RE2>(re2::StringPiece(rw.out.data(), rw.out.size()), options);
  if (re->ok()) return re;
  if (re->error_code() == RE2::ErrorPatternTooLarge)
    return fail(
        CoreError::assistant(fmt::format("Compiled regex exceeds size limit of {} bytes.", MAX_REGEX_PROGRAM_BYTES)));
  // Mark the fragment the engine names where it stands in the expression as given.
  const std::string& arg = re->error_arg();
  const auto at = arg.empty() ? std::string_view::npos : pattern.find(arg);
  RegexFault f = at == std::string_view::npos ? RegexFault{0, column(pattern, pattern.size()), {}}
                                              : RegexFault{column(pattern, at), column(arg, arg.size()), {}};
  f.text = engine_fault(re->error_code());
  return fail(CoreError::assistant(regex_error_layout(pattern, f)));
}

ToolResult<FindFilesResult> find_files(const Sandbox& sandbox, std::string_view pattern) {
  auto glob = Glob::compile(pattern);
  if (!glob) return std::unexpected(OzzleToolError::invalid_glob(glob.error().display()));
  FindFilesResult out;
  out.pattern = std::string(pattern);
  walk_tree(sandbox.root, [&](const WalkEntry& e) {
    if (!e.regular_file) return true;
    std::string shown = util::utf8_lossy(e.relative);
    if (!glob->matches(shown)) return true;
    if (out.matches.size() >= MAX_FIND_RESULTS) {
      out.truncated = true;
      return false;
    }
    out.matches.push_back(std::move(shown));
    return true;
  });
  std::sort(out.matches.begin(), out.matches.end());
  return out;
}

ToolResult<GrepFilesResult> grep_files(const Sandbox& sandbox, std::string_view pattern,
                                       const std::optional<std::string>& path) {
  auto re = compile_regex(pattern);
  if (!re) return std::unexpected(OzzleToolError::invalid_regex(re.error().display()));
  fs::path start = sandbox.root;
  if (path && !path->empty() && *path != ".") {
    auto resolved = resolve_sandbox_path(sandbox, *path);
    if (!resolved) return std::unexpected(resolved.error());
    start = std::move(*resolved);
  }
  struct stat st {};
  if (::stat(start.c_str(), &st) != 0) return std::unexpected(OzzleToolError::io(errno));
  GrepFilesResult out;
  out.pattern = std::string(pattern);
  if (!S_ISDIR(st.st_mode)) {
    // A file named by the caller is searched whatever its size; streaming keeps memory to a
    // line while the whole file is still checked to be text.
    const std::string shown = relative_display(sandbox, start);
    auto file = open_resolved_file(start);
    if (!file) return std::unexpected(OzzleToolError::not_utf8(shown));
    auto scanned = scan_file(*file, **re, shown, MAX_GREP_MATCHES);
    if (!scanned) return std::unexpected(OzzleToolError::not_utf8(shown));
    take_matches(*scanned, out);
    return out;
  }
  walk_tree(start, [&](const WalkEntry& e) {
    if (!e.regular_file) return true;
    struct stat fst {};
    const std::uint64_t size =
        ::fstatat(e.dir_fd, e.name, &fst, AT_SYMLINK_NOFOLLOW) == 0 ? static_cast<std::uint64_t>(fst.st_size) : 0;
    if (size > MAX_GREP_FILE_BYTES) return true;
    auto file = open_file_at(e.dir_fd, e.name);
    if (!file) return true;
    auto scanned = scan_file(*file, **re, relative_display(sandbox, start / fs::path(std::string(e.relative))),
                             MAX_GREP_MATCHES - out.matches.size());
    if (!scanned) return true;
    return !take_matches(*scanned, out);
  });
  return out;
}

}  // namespace torv::assistant
