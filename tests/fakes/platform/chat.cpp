/*
 * Answers chat POSTs either with a plain JSON reply or with a stream of server-sent events. The
 * route handler sets the CORS headers, then answer() picks a reply under mutex_: the next scripted
 * one, a 401 for an unknown caller, or one built from the last message in the body. A status other
 * than 200 is sent at once; otherwise the events go to a content provider that writes them one at
 * a time, with the lock already released. The static helpers build the event texts for both the
 * built-in replies and the tests' scripts.
 */
#include "tests/fakes/platform/chat.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/users.hpp"

namespace torv::fakes {

namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kBuiltInGap{30};

// dump() escapes line breaks inside strings, so the JSON stays on one data line and only the
// trailing blank line ends the event.
std::string event(const json& message) { return "data: " + message.dump() + "\n\n"; }

// Any other origin gets no CORS header, so a browser withholds the answer from the page, though
// the request has still been handled and recorded.
void allow_app_origin(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Origin") != FakeChat::kAppOrigin) return;
  res.set_header("Access-Control-Allow-Origin", FakeChat::kAppOrigin);
  res.set_header("Vary", "Origin");
}

std::string error_body(const char* code, const char* description) {
  return json{{"error", code}, {"error_description", description}}.dump();
}

// The built-in reply to a user message: a tool call when a folder is in scope and the words ask
// for one, else a short text.
FakeChat::Reply reply_to_user(const std::string& said, bool with_tools, std::size_t call_number) {
  FakeChat::Reply reply{.gap = kBuiltInGap};
  const std::string id = "call-" + std::to_string(call_number);
  // A bare "read " is five characters long, names no file and falls through to the text reply.
  if (with_tools && said.starts_with("read ") && said.size() > 5) {
    const std::string args = json{{"path", said.substr(5)}}.dump();
    // The arguments go out in two pieces that are not valid JSON alone, so the client has to join
    // them by index before parsing. For "read a.txt" the 16 characters {"path":"a.txt"} split into
    // {"path": and "a.txt"}.
    const std::size_t half = args.size() / 2;
    reply.events = {FakeChat::tool_call(0, id, "read_file", std::nullopt),
                    FakeChat::tool_call(0, std::nullopt, std::nullopt, args.substr(0, half)),
                    FakeChat::tool_call(0, std::nullopt, std::nullopt, args.substr(half))};
  } else if (with_tools && said == "list") {
    reply.events = {FakeChat::tool_call(0, id, "list_directory", R"({"path":"."})")};
  } else {
    reply.events = {FakeChat::text("You said: **" + said + "**. "),
                    FakeChat::text(with_tools ? "Ask me to `read <file>` or `list`."
                                              : "Pick a folder below and I can look at files.")};
  }
  reply.events.push_back(event({{"type", "done"}, {"finish_reason", "stop"}}));
  reply.events.push_back(FakeChat::done());
  return reply;
}

}  // namespace

FakeChat::FakeChat(FakePlatform& platform) : platform_(platform) {
  platform_.server().on("POST", kPath, [this](const httplib::Request& req, httplib::Response& res) {
    allow_app_origin(req, res);
    answer(req, res);
  });
  // A browser sends this preflight before the real POST because of the authorization header. It
  // carries no token, so none is asked for here.
  platform_.server().on("OPTIONS", kPath, [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Origin") != kAppOrigin) {
      res.status = 403;
      return;
    }
    allow_app_origin(req, res);
    res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "authorization, content-type, accept");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
  });
}

void FakeChat::answer(const httplib::Request& req, httplib::Response& res) {
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    bodies_.push_back(req.body);
    ++calls_;
    // Scripted replies come before the token check, so a script also answers callers who are not
    // signed in, and its entry is used up whoever calls.
    if (!scripted_.empty()) {
      reply = std::move(scripted_.front());
      scripted_.pop_front();
    } else if (!platform_caller(platform_, req.get_header_value("Authorization"))) {
      reply = status(401, error_body("unauthorized", "Sign in first."));
    } else {
      // Called with mutex_ held, since it reads calls_; it must not lock again. The count already
      // includes this request, so the first tool call id possible is "call-1".
      reply = built_in(req.body);
    }
  }
  if (reply.status != 200) {
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  // The provider runs after this handler has returned, so it owns the events and the gap instead
  // of referring to the local reply.
  res.set_chunked_content_provider("text/event-stream", [this, events = std::move(reply.events), gap = reply.gap](
                                                            std::size_t, httplib::DataSink& sink) {
    for (const auto& e : events) {
      // Returning false aborts the response, so a pause that reports false or a failed write
      // leaves the stream cut short, without its final chunk.
      if (gap.count() > 0 && !platform_.server().pause(gap)) return false;
      if (!sink.write(e.data(), e.size())) return false;
    }
    sink.done();
    return true;
  });
}

FakeChat::Reply FakeChat::built_in(const std::string& body) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is answered with 400
  // like a missing or empty message list.
  const json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("messages") ||
      !request["messages"].is_array() || request["messages"].empty())
    return status(400, error_body("invalid_request", "The body needs a list of messages."));
  const json& last = request["messages"].back();
  const std::string role = last.value("role", "");
  const std::string content =
      last.contains("content") && last["content"].is_string() ? last["content"].get<std::string>() : "";
  if (role == "tool") {
    // This stream ends with "[DONE]" alone, without the "done" event that reply_to_user() sends
    // before it.
    return Reply{.events = {text("The tool answered:\n\n```\n" + content + "\n```\n"), done()}, .gap = kBuiltInGap};
  }
  // The mere presence of "tools" counts as a folder in scope, even if its list is empty.
  return reply_to_user(content, request.contains("tools"), calls_);
}

void FakeChat::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  for (auto& r : replies) scripted_.push_back(std::move(r));
}

std::vector<std::string> FakeChat::request_bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

std::string FakeChat::text(std::string_view delta) { return event({{"type", "text"}, {"delta", delta}}); }

std::string FakeChat::tool_call(int index, const std::optional<std::string>& id, const std::optional<std::string>& name,
                                const std::optional<std::string>& arguments_delta) {
  json message = {{"type", "tool_call"}, {"index", index}};
  // Absent parts are left out rather than sent as null: the first piece of a call can carry id and
  // name, and later ones just the index and more arguments.
  if (id) message["id"] = *id;
  if (name) message["name"] = *name;
  if (arguments_delta) message["arguments_delta"] = *arguments_delta;
  return event(message);
}

std::string FakeChat::error(std::string_view message) {
  return event({{"type", "error"}, {"error", {{"message", message}}}});
}

std::string FakeChat::done() { return "data: [DONE]\n\n"; }

FakeChat::Reply FakeChat::status(int status, std::string json_body) {
  return Reply{.status = status, .body = std::move(json_body)};
}

}  // namespace torv::fakes
