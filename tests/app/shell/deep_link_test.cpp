// Parsing of `torv://` links, the handler's order (stored before announced) and the roads by
// which links reach it.
#include "app/src/deep_link.hpp"

#include <gtest/gtest.h>

#include "app/src/commands/registry.hpp"
#include "app/src/shell/deep_link_handler.hpp"
#include "core/runtime/event_sink.hpp"
#include "core/util/utf8.hpp"

using torv::app::parse_deep_link;
using torv::app::PendingDeepLink;

namespace {

// Checks how a link text becomes a pending link and how the handler passes that link on. The first
// tests call the parser, the JSON and log formatters and the argument reader directly. The later
// ones use a fixture that joins an AppState, a recording event sink and a DeepLinks handler, and
// send links in as start arguments, forwarded second starts or new-url events. The handler fills
// the state's one pending slot, emits the event and raises the window, and the
// get_pending_deep_link command empties the slot again.
struct Case {
  const char* text;
  std::optional<PendingDeepLink> want;
};

// Leaves the manifest empty: in the table a link yields either an id with an optional invite, or a
// manifest alone.
PendingDeepLink id(const char* e, std::optional<std::string> invite = std::nullopt) {
  return PendingDeepLink{std::string(e), std::move(invite), std::nullopt};
}
PendingDeepLink manifest(const char* m) { return PendingDeepLink{std::nullopt, std::nullopt, std::string(m)}; }

}  // namespace

TEST(DeepLink, ParsesTheWholeTable) {
  const Case cases[] = {
      {"torv://experience/abc", id("abc")},
      {"torv://experience/abc/", id("abc")},
      {"torv://experience/abc//", id("abc")},
      {"torv://experience/abc?", id("abc")},
      {"torv://experience/abc?invite=X7&invite=Y", id("abc", "X7")},
      {"torv://experience/abc?invite=&invite=Y", id("abc", "Y")},
      {"torv://experience/abc?invite", id("abc")},
      {"torv://experience/abc?Invite=X", id("abc")},
      {"torv://experience/abc?invite=a%2Bb", id("abc", "a+b")},
      {"torv://experience/abc?invite=a+b", id("abc", "a+b")},
      {"torv://experience/abc?invite=50%", id("abc", "50%")},
      {"torv://experience/abc?invite=5%4", id("abc", "5%4")},
      {"torv://experience/abc?invite=%zz1", id("abc", "%zz1")},
      {"torv://experience/abc?invite=%e2%82%ac", id("abc", "\u20ac")},
      {"torv://experience/abc?invite=a%FFb", id("abc",
                                                "a\xEF\xBF\xBD"
                                                "b")},
      {"torv://experience/abc?manifest=https://x", id("abc")},
      {"torv://experience/%20abc", id("%20abc")},
      {"torv://experience/ abc\t", id("abc")},
      {"torv://experience/\u3000abc\u00a0", id("abc")},
      {"torv://experience/   ", std::nullopt},
      {"torv://experience/\u2003", std::nullopt},
      {"torv://experience?manifest=https%3A%2F%2Fexample.com%2Fm.json", manifest("https://example.com/m.json")},
      {"torv://experience/?manifest=https://example.com/m.json&invite=Z", manifest("https://example.com/m.json")},
      {"torv://experience?manifest=http://example.com/m.json", std::nullopt},
      {"torv://experience?manifest=HTTPS://example.com/m.json", std::nullopt},
      {"torv://experience?manifest=", std::nullopt},
      {"torv://experience", std::nullopt},
      {"torv://experience?invite=X7", std::nullopt},
      {"torv://experience/abc#x", id("abc#x")},
      {"torv://experience/abc?invite=X7#frag", id("abc", "X7#frag")},
      {"torv://experience/abc/more", std::nullopt},
      {"torv://experience//abc", std::nullopt},
      {"torv://Experience/abc", std::nullopt},
      {"torv:experience/abc", std::nullopt},
      {"TORV://experience/abc", std::nullopt},
      {"https://experience/abc", std::nullopt},
      {"", std::nullopt},
      {"torv://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_deep_link(c.text), c.want) << c.text;
}

// The id goes to the page and the log as it stands: only printable UTF-8 is accepted.
TEST(DeepLink, RefusesIdsThatAreNotPrintableUtf8) {
  // The explicit length of 21 (18 for the prefix, then a, NUL and b) keeps the NUL inside the
  // string; without it the text would end at the valid id "a". C2 85 is the control character
  // U+0085, and a lone C3 is a cut-off sequence.
  for (const std::string& bad : {std::string("torv://experience/a\0b", 21), std::string("torv://experience/a\nb"),
                                 std::string("torv://experience/a\x7F"), std::string("torv://experience/a\xC2\x85z"),
                                 std::string("torv://experience/a\xFF"), std::string("torv://experience/\xC3")})
    EXPECT_EQ(parse_deep_link(bad), std::nullopt) << torv::util::debug_quote(bad);
  // The printable rule binds the id, not the invite: %0A decodes to a line break and is kept.
  EXPECT_EQ(parse_deep_link("torv://experience/caf\xC3\xA9?invite=x%0Ay"), id("caf\xC3\xA9", "x\ny"));
}

TEST(DeepLink, JsonAndLogLineForms) {
  // Absent fields are written as null instead of being left out, so the object has the same three
  // keys for either kind of link.
  EXPECT_EQ(torv::app::deep_link_json(id("abc", "X7")),
            R"({"experience_id":"abc","invite_code":"X7","manifest_url":null})");
  EXPECT_EQ(torv::app::deep_link_json(manifest("https://m")),
            R"({"experience_id":null,"invite_code":null,"manifest_url":"https://m"})");
  // Quotes and backslashes in the id are escaped, and the invite is replaced by a fixed word, so
  // its line break cannot split the log line.
  EXPECT_EQ(torv::app::deep_link_log_line(id("a\"b\\c", "x\ny")),
            "deep link: experience=Some(\"a\\\"b\\\\c\") invite=Some(<redacted>) manifest=None");
  EXPECT_EQ(torv::app::deep_link_log_line(id("abc", std::nullopt)),
            "deep link: experience=Some(\"abc\") invite=None manifest=None");
  EXPECT_EQ(torv::app::deep_link_log_line(manifest("https://m?invite=X7")),
            "deep link: experience=None invite=None manifest=Some(\"https://m?invite=X7\")");
}

TEST(DeepLink, DesktopLayerReadsExactlyOneSchemeArgument) {
  using torv::app::deep_link_from_arguments;
  // The first element is the program's name. The reading as a URL lower-cases the scheme and
  // encodes the space, which the strict parser alone would not do.
  EXPECT_EQ(deep_link_from_arguments({"torv", "TORV://experience/abc"}), "torv://experience/abc");
  EXPECT_EQ(deep_link_from_arguments({"torv", "torv://experience/a b"}), "torv://experience/a%20b");
  EXPECT_EQ(deep_link_from_arguments({"torv", "torv://experience/abc", "more"}), std::nullopt);
  EXPECT_EQ(deep_link_from_arguments({"torv"}), std::nullopt);
  EXPECT_EQ(deep_link_from_arguments({"torv", "https://experience/abc"}), std::nullopt);
  EXPECT_EQ(deep_link_from_arguments({"torv", "--flag"}), std::nullopt);
}

namespace {

// Member order matters: links is built from state, so it is declared after it and destroyed before
// it. The sink and the state point at each other, which the constructor body sets up once both
// exist. The window is replaced by a counter that goes up at each raise.
struct HandlerFixture : ::testing::Test {
  // Records, at the moment each event goes out, what the pending slot holds.
  struct SlotCheckingSink : torv::runtime::EventSink {
    torv::app::AppState* state = nullptr;
    std::vector<std::pair<std::string, std::string>> events;  // name, payload
    std::vector<bool> slot_filled;
    void emit_text(std::string_view name, std::string payload_json) override {
      events.emplace_back(std::string(name), std::move(payload_json));
      // Looking at the slot inside the emit call is what proves the order; a check after handle()
      // returns would pass even if the event went out first.
      slot_filled.push_back(state->pending_deep_link->get() != nullptr);
    }
  };
  HandlerFixture() : state(torv::net::HttpClient(torv::net::HttpClientOptions{"torv-test", ""})) {
    sink.state = &state;
    state.events = &sink;
  }
  torv::app::AppState state;
  SlotCheckingSink sink;
  int raised = 0;
  torv::app::shell::DeepLinks links{state, [this] { ++raised; }};

  // Gives the event names in the order of emission, so a test can compare the whole sequence at
  // once.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& e : sink.events) v.push_back(e.first);
    return v;
  }
};

}  // namespace

TEST_F(HandlerFixture, StoresTheLinkBeforeAnnouncingItAndRaisesTheWindow) {
  links.handle(id("abc", "X7"));
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "experience-deep-link");
  EXPECT_EQ(sink.events[0].second, R"({"experience_id":"abc","invite_code":"X7","manifest_url":null})");
  EXPECT_TRUE(sink.slot_filled[0]);
  EXPECT_EQ(raised, 1);
  links.handle(manifest("https://m"));
  EXPECT_EQ(*state.pending_deep_link->get(), manifest("https://m"));  // the newest link wins
}

TEST_F(HandlerFixture, SecondStartWithOneLinkReachesTheHandlerTwice) {
  links.on_second_instance({{"/usr/bin/torv", "torv://experience/abc?invite=a|b"}, "/home/x"});
  EXPECT_EQ(names(), (std::vector<std::string>{"deep-link://new-url", "experience-deep-link", "experience-deep-link"}));
  EXPECT_EQ(sink.events[0].second, R"(["torv://experience/abc?invite=a|b"])");
  EXPECT_EQ(sink.events[1].second, sink.events[2].second);
  EXPECT_EQ(state.pending_deep_link->get()->invite_code, "a|b");  // "|" survives forwarding
  EXPECT_EQ(raised, 2);
}

TEST_F(HandlerFixture, SecondStartScansEveryArgumentRawAndIgnoresOthers) {
  // Four arguments after the program's name rule out the desktop layer. The raw scan passes over
  // the upper-case scheme, takes "yes" and stops there, so "later" is not announced.
  links.on_second_instance(
      {{"torv", "--x", "TORV://experience/no", "torv://experience/yes", "torv://experience/later"}, "/"});
  ASSERT_EQ(names(), std::vector<std::string>{"experience-deep-link"});
  EXPECT_EQ(state.pending_deep_link->get()->experience_id, "yes");

  // Clears the recorded events but not the pending slot, so the names below belong to the next
  // three calls alone.
  sink.events.clear();
  links.on_second_instance({{"torv"}, "/"});
  links.on_second_instance({{"torv", "hello", "world"}, "/"});
  links.on_second_instance({{"torv", "TORV://experience/upper"}, "/"});  // accepted through the desktop layer only
  // The starts with no link add nothing; both events come from the upper-case link, whose scheme
  // the desktop layer lower-cased before parsing.
  ASSERT_EQ(names(), (std::vector<std::string>{"deep-link://new-url", "experience-deep-link"}));
  EXPECT_EQ(state.pending_deep_link->get()->experience_id, "upper");
}

// An argument goes through the desktop layer's URL reading first (controls dropped or
// percent-encoded); the raw argument itself is refused.
TEST_F(HandlerFixture, SecondStartWithControlsInTheIdKeepsOnlyTheUrlReading) {
  // The line break is dropped and byte 01 becomes %01, giving a%01b. The id is not decoded
  // afterwards, so it passes the printable check.
  links.on_second_instance({{"torv", "torv://experience/a\x01\nb"}, "/"});
  ASSERT_EQ(names(), (std::vector<std::string>{"deep-link://new-url", "experience-deep-link"}));
  EXPECT_EQ(state.pending_deep_link->get()->experience_id, "a%01b");
}

TEST_F(HandlerFixture, NewUrlNotificationTakesTheFirstLinkThatParses) {
  // The https entry does not parse and is skipped, "one" is taken, and "two" is left alone. The
  // two malformed payloads that follow emit nothing and leave the slot as it was.
  links.on_new_url_event(R"(["https://x", "torv://experience/one", "torv://experience/two"])");
  links.on_new_url_event("not json");
  links.on_new_url_event(R"({"a":1})");
  ASSERT_EQ(names(), std::vector<std::string>{"experience-deep-link"});
  EXPECT_EQ(state.pending_deep_link->get()->experience_id, "one");
}

TEST_F(HandlerFixture, StartArgumentsNeedExactlyOneLink) {
  // Two links make the choice unclear, so neither is taken, unlike the raw scan of a second start,
  // which takes the first.
  links.handle_start_arguments({"torv", "torv://experience/a", "torv://experience/b"});
  EXPECT_TRUE(sink.events.empty());
  links.handle_start_arguments({"torv", "torv://experience/a"});
  EXPECT_EQ(state.pending_deep_link->get()->experience_id, "a");
}

TEST_F(HandlerFixture, PendingLinkCommandTakesTheLinkOnce) {
  using torv::app::commands::invoke_sync;
  EXPECT_EQ(invoke_sync(state, "get_pending_deep_link", "{}"), std::string("null"));
  links.handle(id("abc"));
  // Replaces "abc" before anything has read it: the slot holds one link, not a queue.
  links.handle(id("def", "I"));
  EXPECT_EQ(invoke_sync(state, "get_pending_deep_link", "{}"),
            std::string(R"({"experience_id":"def","invite_code":"I","manifest_url":null})"));
  // The read above emptied the slot. Empty argument text is accepted here just like {}.
  EXPECT_EQ(invoke_sync(state, "get_pending_deep_link", ""), std::string("null"));
}
