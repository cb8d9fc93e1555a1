#pragma once
// The assistant's chat endpoint of the Buildloft service, on the fake platform's host:
// POST /api/torv/chat with a bearer token answers a stream of server-sent events, each event
// written and flushed on its own. The page calls it from the app's own scheme, so the fake also
// answers CORS preflights for that origin.
//
// Tests script replies event by event (text pieces, tool-call pieces with any indexes, `error`
// messages, a blank `data:` line, an event cut before its blank line, with or without "[DONE]")
// or as a plain status with a JSON body. Without a script the built-in reply serves a person and
// the real-window run: asked "read <file>" with a folder in scope it calls `read_file`, asked
// "list" it calls `list_directory`, and given a tool result it quotes it back.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace torv::fakes {

class FakePlatform;

class FakeChat {
 public:
  static constexpr const char* kPath = "/api/torv/chat";
  // The page's origin: the only one the CORS answers let through.
  static constexpr const char* kAppOrigin = "torv-app://localhost";

  struct Reply {
    int status = 200;
    std::vector<std::string> events;   // raw event texts, sent one by one as they are
    std::string body;                  // the JSON body of an answer that is not a stream
    std::chrono::milliseconds gap{0};  // wait before each event
  };

  // Adds the routes to the platform's server (before it starts).
  explicit FakeChat(FakePlatform& platform);

  // The next requests get these replies in order; later ones get the built-in reply.
  void script(std::vector<Reply> replies);
  // The request bodies, in order of arrival.
  std::vector<std::string> request_bodies() const;

  // Event texts, each ended by its blank line.
  static std::string text(std::string_view delta);
  static std::string tool_call(int index, const std::optional<std::string>& id, const std::optional<std::string>& name,
                               const std::optional<std::string>& arguments_delta);
  static std::string error(std::string_view message);
  static std::string done();
  static Reply status(int status, std::string json_body);

 private:
  void answer(const httplib::Request& req, httplib::Response& res);
  Reply built_in(const std::string& body);

  FakePlatform& platform_;
  mutable std::mutex mutex_;
  std::deque<Reply> scripted_;
  std::vector<std::string> bodies_;
  std::size_t calls_ = 0;
};

}  // namespace torv::fakes
