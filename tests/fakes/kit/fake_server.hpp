#pragma once
// A loopback HTTP server for tests: scripted routes, status sequences, a request log and a
// meter of concurrent requests. Binds 127.0.0.1 on a free port; over HTTPS when asked, with the
// certificate of the test CA (test_tls.hpp), which clients trust through TORV_EXTRA_CA_FILE.
//
// Scripted replies can also misbehave the way real servers do: bodies sent in timed chunks,
// chunked bodies without a length, a stall in the middle of a body, and a body longer or
// shorter than the Content-Length they announce.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class ContentReader;
class DataSink;
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace torv::fakes {

struct LoggedRequest {
  std::string method;
  std::string path;                            // without the query
  std::string raw_path;                        // as sent, still percent-encoded, without the query
  std::string query;                           // raw, without '?'
  std::map<std::string, std::string> headers;  // names lowercase
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;

  // Fault switches; the defaults send `body` whole with its true length.
  // Announce this Content-Length instead: smaller sends the extra bytes anyway (a body longer
  // than announced), larger closes the connection after `body` (a body cut short).
  std::optional<std::size_t> announced_length;
  // Send with chunked transfer encoding and no length.
  bool chunked = false;
  // Send the body in pieces of this size (0: one piece), waiting `chunk_delay` before each.
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
  // After `stall_at` bytes, send nothing for `stall_for` (cut short when the server stops).
  std::optional<std::size_t> stall_at;
  std::chrono::milliseconds stall_for{0};
  // Wait this long before answering at all (inside the handler).
  std::chrono::milliseconds delay{0};
  // Runs inside the handler before anything else: a test holds the answer here until what it
  // waits for has happened elsewhere.
  std::function<void()> before;
  // As a script: the route gives its own answer (after `delay`) instead of `status` and `body`;
  // with `cut_in_half` that answer stops halfway through the length it announces (an empty one
  // announces one byte, sends none and holds the connection: an answer that stops after its
  // headers).
  bool route_answers = false;
  bool cut_in_half = false;
};

// A small HTML error page with the given status, as proxies and CDNs send them.
ScriptedReply html_error(int status);

// The segments of a request target's path after `prefix` (the query left out), each
// percent-decoded: an encoded "/" stays inside its segment, and empty segments are skipped.
std::vector<std::string> path_segments(const std::string& target, std::string_view prefix);

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class Scheme { Http, Https };

  // `host`: another address of the loopback range (127.0.0.2) stands for a host that is not this
  // machine's name for itself.
  explicit FakeServer(Scheme scheme = Scheme::Http, std::string host = "127.0.0.1");
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Binds <host>:0 and serves on a background thread.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://<host>:<port>", or "https://..." for an HTTPS server
  std::string base_url() const;
  Scheme scheme() const { return scheme_; }
  std::string url(const std::string& path) const { return base_url() + path; }

  // Raw handler for a method and exact path (a path starting with '^' is a regex).
  void on(const std::string& method, const std::string& path, Handler handler);
  // A route that reads its request body itself, piece by piece through `reader` (which it must
  // read to the end), so a large upload never sits in memory whole; the log keeps such a
  // request without its body. Scripts and the meter work as for `on`.
  using StreamHandler = std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader*)>;
  void on_stream(const std::string& method, const std::string& path, StreamHandler handler);
  // A fixed reply for GET path.
  void reply(const std::string& path, ScriptedReply reply);
  void reply(const std::string& path, int status, std::string body, std::string content_type = "application/json");
  // Replies from a sequence: the n-th request gets the n-th reply; the last repeats.
  void sequence(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies);

  // Answers every request of `method` to `path` (exact, or a regex when it starts with '^') with
  // `reply` instead of the route's own answer, until `unscript`. The request is still logged. It
  // works on routes added before or after, and adds a route of its own where none matches.
  void script(const std::string& method, const std::string& path, ScriptedReply reply);
  void unscript(const std::string& method, const std::string& path);

  std::vector<LoggedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  void clear_log();
  // Requests being answered right now, and the most there ever were at once. A request counts
  // from the start of its handler until its whole body has been sent (streamed bodies included).
  int active() const { return active_.load(); }
  int max_concurrent() const { return max_concurrent_.load(); }
  // Starts the meter again once the requests still being answered are gone (up to 30 s): a
  // client can read the last byte of a streamed body before the server's thread lets go of it,
  // and such a straggler would count against the next batch.
  void reset_max_concurrent();
  // Sleeps for `d` unless the server stops first; returns false when it stopped.
  bool pause(std::chrono::milliseconds d);

  httplib::Server& raw();

  // Answers with `reply`, fault switches included (for handlers that pick replies themselves).
  void apply(const ScriptedReply& reply, httplib::Response& res);

 private:
  void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
             const StreamHandler& inner);
  void cut_streamed(httplib::Response& res);
  void log_request(const httplib::Request& req);
  // Sends nothing for `d` while the client stays; false when the server stops or the client left.
  bool hold(httplib::DataSink& sink, std::chrono::milliseconds d);
  void route_answer(const ScriptedReply& reply, const httplib::Request& req, httplib::Response& res,
                    const Handler& inner);
  std::optional<ScriptedReply> scripted(const httplib::Request& req) const;

  struct Script {
    std::string method;
    std::string path;
    ScriptedReply reply;
  };

  Scheme scheme_;
  std::string host_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int listen_fd_ = -1;
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> log_;
  std::vector<Script> scripts_;
  std::vector<std::pair<std::string, std::string>> script_routes_;
  std::atomic<int> active_{0};
  std::atomic<int> max_concurrent_{0};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace torv::fakes
