/*
 * Runs raw error texts through the rule table and checks which user-facing error comes out.
 * classify_friendly_error takes the first rule that matches and returns nothing when none does;
 * friendly_error_for falls back to the "unknown" entry instead, so its callers get an answer
 * either way. Both keep the input text in raw. Rule order is therefore part of the behaviour, and
 * so are the case-insensitive matching and the JSON shape checked here.
 */
#include "core/preflight/friendly_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "core/download/manager.hpp"
#include "core/error.hpp"
#include "core/json/write.hpp"
#include "core/util/os_error.hpp"

namespace torv::preflight {
namespace {

struct Case {
  const char* text;
  const char* code;  // nullptr: no match
  // Left null, the title is not compared; it is set where the code alone does not tell which rule
  // matched.
  const char* title = nullptr;
};

TEST(FriendlyErrorCatalogue, ClassifiesByFirstMatchingRule) {
  // Some texts satisfy two rules to pin the order. "requires version 25 or later of java; Mod
  // resolution failed" must give java_25_required, and adding "version 25 or later" to the
  // NeoForge text moves it there too. Two rules share mod_incompatible, so their titles show that
  // "Mod resolution failed" is tried before "Incompatible mods found". For no_opengl both GLFW and
  // OpenGL must appear: either word alone matches nothing.
  const Case cases[] = {
      {"No Minecraft account. Add one in Accounts.", "no_minecraft_account", "No Minecraft account configured"},
      {"Minecraft session expired: refresh failed", "minecraft_session_expired"},
      {"requires version 25 or later of java; Mod resolution failed", "java_25_required"},
      {"NeoForge unsupported: metadata not available as standalone JSON for 1.21.1 (installer-only)",
       "neoforge_unsupported"},
      {"NeoForge unsupported: metadata not available as standalone JSON for 1.21.1 (installer-only) version 25 or "
       "later",
       "java_25_required"},
      {"Parse NeoForge fallback: expected value", "neoforge_unsupported"},
      {"NeoForge fallback profile: missing", "neoforge_unsupported"},
      {"nEoFoRgE FALLBACK PROFILE: any case", "neoforge_unsupported"},
      // Merely naming NeoForge is no NeoForge failure.
      {"Downloading NeoForge 21.1.5 installer (40%)", nullptr},
      {"GLFW error 65542: WGL: The driver does not appear to support OpenGL", "no_opengl"},
      {"glfw: opengl context failed", "no_opengl"},
      {"GLFW error 65543: window creation failed", nullptr},
      {"OpenGL debug message", nullptr},
      {"**** failed to bind to port! ****", "port_in_use"},
      {"Mod resolution failed; also Incompatible mods found", "mod_incompatible", "This mod couldn't load"},
      {"Incompatible mods found!", "mod_incompatible", "Incompatible mods detected"},
      {"Quillory is already generating v3 for this mod. Wait for the fix to finish before launching again.",
       "iteration_in_progress"},
      {"A fixed version v3 is ready. Install it before launching this mod.", "iteration_ready"},
      {"a fixed version is being built", nullptr},
      {"You need to agree to the EULA in order to run the server.", "eula"},
      {"Microsoft token expired", "token_expired"},
      {"", nullptr},
      {"abc", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = classify_friendly_error(c.text);
    if (!c.code) {
      // The streamed part runs only when the expectation fails, that is when r holds a value, so
      // the dereference is not reached on an empty result.
      EXPECT_FALSE(r.has_value()) << r->code;
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->raw, c.text);
    if (c.title) {
      EXPECT_EQ(r->title, c.title);
    }
  }
}

TEST(FriendlyErrorCatalogue, TableHasThirteenRowsAndOneUrl) {
  // The size is asserted first because the fixed indexes below would read out of bounds in a
  // shorter table. Inserting or moving a row changes these positions and may change which rule
  // wins.
  ASSERT_EQ(FRIENDLY_ERROR_RULES.size(), 13u);
  EXPECT_EQ(FRIENDLY_ERROR_RULES[0].code, "java_25_required");
  EXPECT_EQ(FRIENDLY_ERROR_RULES[11].code, "token_expired");
  EXPECT_EQ(FRIENDLY_ERROR_RULES[12].code, "no_disk");
  int with_url = 0;
  for (const auto& r : FRIENDLY_ERROR_RULES) with_url += r.remediation_url.has_value();
  EXPECT_EQ(with_url, 1);
  // The two words alone are enough to reach the rule that carries the link.
  auto gl = classify_friendly_error("GLFW / OpenGL");
  ASSERT_TRUE(gl);
  EXPECT_EQ(gl->remediation_url, "https://www.minecraft.net/en-us/article/minecraft-java-edition-system-requirements");
}

// The last two checks turn on UTF-8 lengths. The lower-case needle takes 10 bytes: "i", two for
// the combining dot, seven for "stanbul". The capital form alone is 9 bytes, so it is rejected
// before any folding, while the "in " prefix brings it to 12 and lets the comparison run.
TEST(FriendlyErrorCatalogue, MatchingUsesFullUnicodeLowerCase) {
  EXPECT_TRUE(contains_ignore_case("FAILED TO BIND", "failed to bind"));
  EXPECT_TRUE(contains_ignore_case("ÄÖÜ Straße", "äöü"));
  // A capital sigma at the end of a word lowers to a different letter than elsewhere, so mapping
  // each character without its context would miss this match.
  EXPECT_TRUE(contains_ignore_case("ΣΊΣΥΦΟΣ", "σίσυφος"));  // Greek, with final sigma
  EXPECT_TRUE(contains_ignore_case("x", ""));
  // Byte lengths are compared before lower-casing.
  EXPECT_FALSE(contains_ignore_case("ab", "abc"));
  // U+0130 lower-cases to "i" + combining dot above (full mapping, not one code point)...
  EXPECT_TRUE(contains_ignore_case("in \xC4\xB0STANBUL", "i\xCC\x87stanbul"));
  // ...but the byte lengths are compared before lower-casing.
  EXPECT_FALSE(contains_ignore_case("\xC4\xB0STANBUL", "i\xCC\x87stanbul"));
}

// A game-file download that finds the disk full fails with the downloader's texts around the
// system's words for ENOSPC; that is no unknown error.
TEST(FriendlyErrorCatalogue, AFullDiskIsNoDisk) {
  const std::string part = "/data/cache/versions/1.21.1/1.21.1.jar.part";
  // Taken from the running system, so the downloader cases follow its wording, while the later
  // cases use fixed texts.
  const std::string enospc = util::os_error_text(ENOSPC);
  // A full disk is recognised by the system's words or by "(os error 28)", ENOSPC on Linux, which
  // still works when the message is in another language. The closing bracket matters: 280 begins
  // with the same digits but stays unknown.
  struct Full {
    std::string label;
    std::string text;
    const char* code;
  } cases[] = {
      {"write of a streamed body",
       CoreError::download(fmt::format(fmt::runtime(download::kBatchFailed),
                                       fmt::format(fmt::runtime(download::kWriteFailed), part, enospc)))
           .display(),
       "no_disk"},
      {"creating the part file",
       CoreError::download(fmt::format(fmt::runtime(download::kCreateFailed), part, enospc)).display(), "no_disk"},
      {"moving into place",
       CoreError::download(fmt::format(fmt::runtime(download::kMoveFailed), part, enospc)).display(), "no_disk"},
      {"the bare system words", "Copy mod.jar: No space left on device", "no_disk"},
      {"the number in another language", "Write x.part: Auf dem Gerät ist kein Speicherplatz mehr (os error 28)",
       "no_disk"},
      {"another failure's number", "Write x.part: Input/output error (os error 5)", "unknown"},
      {"a number that only starts the same", "Write x.part: (os error 280)", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FriendlyError e = friendly_error_for(c.text);
    EXPECT_EQ(e.code, c.code) << c.text;
    EXPECT_EQ(e.raw, c.text);
    // Title and remediation equal those of the no_disk issue from check_disk_space, so the user
    // reads the same advice before a launch and after a failed download.
    if (e.code == "no_disk") {
      EXPECT_EQ(e.title, "Not enough disk space");
      EXPECT_EQ(e.remediation, "Free up some space and try again.");
    }
  }
}

TEST(FriendlyErrorCatalogue, FallbackAndJsonShape) {
  // Empty input is valid and stays an empty raw string.
  auto f = fallback_friendly_error("");
  EXPECT_EQ(f.code, "unknown");
  EXPECT_EQ(f.raw, "");
  EXPECT_EQ(json::write(f),
            R"({"code":"unknown","title":"Something went wrong","explanation":"Torv ran into an error we don't have )"
            R"(a specific hint for yet.","remediation":"Copy the verbose log and share it with Quillory support.",)"
            R"("remediation_url":null,"raw":""})");
  auto acc = classify_friendly_error("No Minecraft account. Add one in Accounts.");
  ASSERT_TRUE(acc);
  auto j = json::to_json(*acc);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Keys are compared in iteration order, so the JSON object has to keep this field order; sorting
  // by name would put "explanation" second.
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "title", "explanation", "remediation", "remediation_url", "raw"}));
  // A missing link is written as an explicit null, not left out.
  EXPECT_TRUE(j["remediation_url"].is_null());
  EXPECT_EQ(friendly_error_for("nothing known").code, "unknown");
  EXPECT_EQ(friendly_error_for("nothing known").raw, "nothing known");
}

}  // namespace
}  // namespace torv::preflight
