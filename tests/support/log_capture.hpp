#pragma once
// Routes the default logger's lines into memory for the life of the object, each line formatted
// with `pattern` ("%l %v": level and message; "%v": the message alone).

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>

namespace torv::testing {

class LogCapture {
 public:
  explicit LogCapture(const char* pattern = "%l %v") : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern(pattern);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything captured so far, one formatted line after the other.
  std::string text() const { return out_.str(); }
  // How many captured lines are exactly `line`.
  std::size_t count(const std::string& line) const {
    std::istringstream in(out_.str());
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  }
  bool has(const std::string& line) const { return count(line) > 0; }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace torv::testing
