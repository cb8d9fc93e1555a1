#pragma once
// Routes the default logger's lines into memory for the life of the object, each line formatted
// with `pattern` ("%l %v": level and message; "%v": the message alone).

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace torv::testing {

class LogCapture {
 public:
  explicit LogCapture(const char* pattern = "%l %v")
      : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    sink_->set_pattern(pattern);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink_));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything captured so far, one formatted line after the other.
  std::string text() const { return sink_->text(); }
  // How many captured lines are exactly `line`.
  std::size_t count(const std::string& line) const {
    std::istringstream in(text());
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  }
  bool has(const std::string& line) const { return count(line) > 0; }

 private:
  // Threads of the code under test write while the test reads: both go through the sink's lock,
  // and the buffer lives as long as the sink, which a logger still in use elsewhere keeps.
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text() {
      std::lock_guard lock(mutex_);
      return buffer_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(msg, formatted);
      buffer_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

   private:
    std::string buffer_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace torv::testing
