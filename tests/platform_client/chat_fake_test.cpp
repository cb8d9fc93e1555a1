// The fake chat endpoint: scripted event streams arrive event by event as scripted, errors come as
// JSON bodies, the page's origin passes the CORS checks, and the built-in reply drives a tool call.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/platform/chat.hpp"
#include "tests/fakes/platform/fake_platform.hpp"
#include "tests/fakes/platform/users.hpp"

namespace torv::fakes {
namespace {

using nlohmann::json;

constexpr const char* kToken = "chat-token";

struct Answer {
  int status = 0;
  std::string content_type;
  std::string allow_origin;
  std::vector<std::string> chunks;
  std::string body;
};

// `chat` is built from `platform`, so their order of declaration matters: members are constructed
// top to bottom and destroyed in reverse, which keeps the platform alive for as long as the chat
// fake refers to it. Both exist before SetUp runs.
class FakeChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the token that post() sends by default, so a test gets past the token check unless
    // it passes another one or none.
    add_platform_user(platform, kToken, PlatformUser{"user-9", "builder"});
    platform.start();
  }

  // Sends one chat request as the page would. Passing std::nullopt leaves the Authorization header
  // out entirely, which is a different case from sending an unknown token.
  Answer post(const std::string& body, std::optional<std::string> token = kToken) {
    httplib::Client client("127.0.0.1", platform.server().port());
    httplib::Headers headers = {{"Origin", FakeChat::kAppOrigin}, {"Accept", "text/event-stream"}};
    if (token) headers.emplace("Authorization", "Bearer " + *token);
    Answer out;
    httplib::Request req;
    req.method = "POST";
    req.path = FakeChat::kPath;
    req.headers = headers;
    req.body = body;
    req.set_header("Content-Type", "application/json");
    // Called for each piece of the body as it arrives. `chunks` keeps the boundaries between
    // pieces and `body` joins them; with a receiver set, httplib does not fill res->body, so this
    // is the one place the content is kept. Returning false would cancel the transfer.
    req.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
      out.chunks.emplace_back(data, size);
      out.body.append(data, size);
      return true;
    };
    auto res = client.send(req);
    // An ASSERT cannot be used here, since it returns void and this function returns an Answer.
    // The failure is recorded and the caller gets status 0 with whatever pieces had arrived.
    EXPECT_TRUE(res) << "no answer";
    if (!res) return out;
    out.status = res->status;
    out.content_type = res->get_header_value("Content-Type");
    out.allow_origin = res->get_header_value("Access-Control-Allow-Origin");
    return out;
  }

  // `with_tools` adds an empty "tools" array, and its presence is the whole difference between the
  // two forms: workingDirectory is null in both.
  static std::string user_says(const std::string& words, bool with_tools) {
    json body = {{"messages", json::array({{{"role", "user"}, {"content", words}}})},
                 {"context", {{"workingDirectory", nullptr}, {"workingDirectoryLabel", "All instances"}}}};
    if (with_tools) body["tools"] = json::array();
    return body.dump();
  }

  // The data payloads of the complete events of a stream.
  static std::vector<std::string> payloads(const std::string& stream) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Steps from one blank line to the next, so a tail without its "\n\n" is never returned. For
    // "data: [DONE]\n\n" the end is found at 12, the payload is cut from offset 6, past "data:"
    // and the space, and the next search starts at 14.
    for (std::size_t end; (end = stream.find("\n\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = stream.substr(start, end - start);
      if (line.starts_with("data:")) out.push_back(line.substr(line.find_first_not_of(' ', 5)));
    }
    return out;
  }

  FakePlatform platform;
  FakeChat chat{platform};
};

TEST_F(FakeChatTest, ScriptedStreamsArriveEventByEventAsScripted) {
  // The pieces of two tool calls are interleaved, with index 1 starting before index 0, and one
  // event has an empty payload. The fake has to pass them on in this order without sorting,
  // merging or repairing them.
  const std::vector<std::string> events = {
      FakeChat::text("Hello"),
      FakeChat::tool_call(1, "c2", "write_file", std::nullopt),
      FakeChat::tool_call(0, "c1", "read_file", R"({"path":)"),
      FakeChat::tool_call(1, std::nullopt, std::nullopt, "{}"),
      FakeChat::error("Model overloaded"),
      "data: \n\n",
      // The last event is cut before its blank line, and no "[DONE]" comes.
      R"(data: {"type":"text","delta":"cut"})",
  };
  chat.script({FakeChat::Reply{.events = events, .gap = std::chrono::milliseconds(5)}});
  const std::string body = user_says("hi", false);
  Answer a = post(body);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "text/event-stream");
  EXPECT_EQ(a.allow_origin, FakeChat::kAppOrigin);
  // Each event is written and flushed on its own, so the client reads them one by one.
  EXPECT_EQ(a.chunks, events);
  // Exactly one request was recorded, and its body is byte for byte what was sent.
  EXPECT_EQ(chat.request_bodies(), std::vector<std::string>{body});
}

TEST_F(FakeChatTest, FailuresAnswerWithJsonBodies) {
  // A single reply is scripted and the first row below expects it; the rows after it share the
  // same fake and must get its own errors, so their order is part of the test.
  chat.script({FakeChat::status(429, R"({"error":"rate_limited","error_description":"Slow down."})")});
  struct Case {
    const char* label;
    std::optional<std::string> token;
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"scripted status", kToken, user_says("hi", false), 429, "rate_limited"},
      {"no token", std::nullopt, user_says("hi", false), 401, "unauthorized"},
      {"unknown token", std::string("stolen"), user_says("hi", false), 401, "unauthorized"},
      {"no messages", kToken, R"({"context":{}})", 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    Answer a = post(c.body, c.token);
    EXPECT_EQ(a.status, c.status) << c.label;
    // With exceptions turned off, a body that is not JSON gives a discarded value, which fails the
    // is_object check and prints the raw answer instead of throwing. The check must stay fatal,
    // because value() throws on anything but an object.
    const json parsed = json::parse(a.body, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << c.label << ": " << a.body;
    EXPECT_EQ(parsed.value("error", ""), c.error) << c.label;
    EXPECT_TRUE(parsed.contains("error_description")) << c.label;
  }
}

TEST_F(FakeChatTest, PreflightsPassOnlyForThePagesOrigin) {
  // Uses its own client because post() can only send POST requests.
  httplib::Client client("127.0.0.1", platform.server().port());
  httplib::Headers preflight = {{"Origin", FakeChat::kAppOrigin},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "authorization,content-type"}};
  auto ok = client.Options(FakeChat::kPath, preflight);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), FakeChat::kAppOrigin);
  EXPECT_NE(ok->get_header_value("Access-Control-Allow-Headers").find("authorization"), std::string::npos);
  EXPECT_NE(ok->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);

  // httplib::Headers is a multimap, so emplacing without this erase would send two Origin headers.
  preflight.erase("Origin");
  preflight.emplace("Origin", "https://elsewhere.example");
  auto refused = client.Options(FakeChat::kPath, preflight);
  // A refusal is still an HTTP answer. What makes a browser block the page is the missing allow
  // header, which get_header_value reports as an empty string.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "");
}

TEST_F(FakeChatTest, BuiltInReplyReadsTheAskedFileAndQuotesTheResult) {
  // Asked to read with a folder in scope: one read_file call whose pieces form the arguments.
  Answer asked = post(user_says("read notes.txt", true));
  std::string id, name, arguments;
  bool done = false;
  // Puts the call back together from its pieces: id and name are taken from whichever piece has
  // them, and the argument fragments are joined in order, since one fragment need not be valid
  // JSON by itself.
  for (const auto& p : payloads(asked.body)) {
    // The end marker is not JSON, so it has to be caught before json::parse, which would throw on
    // it.
    if (p == "[DONE]") {
      done = true;
      continue;
    }
    const json m = json::parse(p);
    if (m["type"] != "tool_call") continue;
    EXPECT_EQ(m["index"], 0);
    // `m` is const, and operator[] on a const json requires the key to exist, hence the contains()
    // checks.
    if (m.contains("id")) id = m["id"];
    if (m.contains("name")) name = m["name"];
    if (m.contains("arguments_delta")) arguments += m["arguments_delta"].get<std::string>();
  }
  EXPECT_TRUE(done);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(name, "read_file");
  EXPECT_EQ(json::parse(arguments), json({{"path", "notes.txt"}}));

  // Without a folder it only talks.
  for (const auto& p : payloads(post(user_says("read notes.txt", false)).body)) {
    if (p != "[DONE]") {
      EXPECT_NE(json::parse(p)["type"], "tool_call");
    }
  }

  // Given the tool's result, it quotes it.
  json with_result = {{"messages", json::array({{{"role", "user"}, {"content", "read notes.txt"}},
                                                {{"role", "assistant"}, {"content", nullptr}},
                                                {{"role", "tool"}, {"tool_call_id", id}, {"content", "fov:90"}}})},
                      {"context", {{"workingDirectory", "/tmp/x"}, {"workingDirectoryLabel", "x"}}},
                      {"tools", json::array()}};
  // The quoted result may be split across several text events, so the deltas are joined before
  // searching. The request above reuses the id from the first answer, as a real second turn would.
  std::string said;
  for (const auto& p : payloads(post(with_result.dump()).body)) {
    if (p == "[DONE]") continue;
    const json m = json::parse(p);
    if (m["type"] == "text") said += m["delta"].get<std::string>();
  }
  EXPECT_NE(said.find("fov:90"), std::string::npos) << said;
}

}  // namespace
}  // namespace torv::fakes
