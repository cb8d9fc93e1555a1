/*
 * Turns the raw text of a failure into a record a player can act on, by searching it for known
 * phrases. friendly_error_for is the full path: classify_friendly_error walks the table from top
 * to bottom, from_rule copies the first matching row into an owned record, and
 * fallback_friendly_error supplies the catch-all when no row matches. Three codes have their own
 * test inside the loop, while the other rows are matched by their needles alone. The functions
 * change no shared state; they read constant tables.
 */
#include "core/preflight/friendly_error.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "core/util/unicode_case.hpp"

namespace torv::preflight {

namespace {

constexpr std::string_view kNoOpenGlUrl =
    "https://www.minecraft.net/en-us/article/minecraft-java-edition-system-requirements";

// Order matters, since the first match wins: "Mod resolution failed: needs version 25 or later"
// yields java_25_required, although the mod_incompatible row further down matches too. Keep
// kFriendlyErrorRuleCount equal to the number of rows. A count set too high would add a blank row
// at the end, and a row without needles matches every text, so the catch-all would no longer be
// reached.
const std::array<FriendlyErrorRule, kFriendlyErrorRuleCount> kRules = {{
    {"java_25_required",
     {"version 25 or later"},
     "This mod needs Java 25",
     "Fabric reported that one of the mods needs a newer Java runtime than Torv launched with.",
     "Install Java 25 in Settings, then launch the mod again.",
     std::nullopt},
    // Matched through the NeoForge phrases, not through its needle.
    {"neoforge_unsupported",
     {"NeoForge"},
     "NeoForge isn't supported for this version yet",
     "Torv can't install NeoForge for this Minecraft version automatically. The NeoForge installer format isn't "
     "supported yet \u2014 we're working on it.",
     "If you can, regenerate the mod on Buildloft targeting Fabric instead, or pick a Minecraft version with Fabric "
     "support.",
     std::nullopt},
    // Matched when both GLFW and OpenGL are named, not through its needle alone.
    {"no_opengl",
     {"GLFW"},
     "Your graphics driver doesn't support OpenGL",
     "Minecraft needs OpenGL 3.2 or newer to render. Your computer's graphics driver either doesn't support it or "
     "isn't installed.",
     "Update your graphics driver from your GPU vendor (NVIDIA, AMD, Intel). On a virtual machine or remote desktop, "
     "OpenGL usually isn't available \u2014 try a real PC.",
     kNoOpenGlUrl},
    {"port_in_use",
     {"FAILED TO BIND"},
     "The test server port is already in use",
     "Another process on your machine is holding the port Torv wanted for the test server.",
     "Close any other running Minecraft servers or launchers and try again.",
     std::nullopt},
    {"mod_incompatible",
     {"Mod resolution failed"},
     "This mod couldn't load",
     "The mod loader rejected the mod \u2014 usually a missing dependency or a Minecraft version mismatch.",
     "Check that the mod was generated for the same Minecraft version as the instance, and that any required "
     "libraries (like Fabric API) are present.",
     std::nullopt},
    {"mod_incompatible",
     {"Incompatible mods"},
     "Incompatible mods detected",
     "One or more mods in this instance declare they can't run together, or don't support this Minecraft version.",
     "Regenerate the mod on Buildloft for the correct Minecraft version.",
     std::nullopt},
    {"iteration_in_progress",
     {"already generating", "for this mod"},
     "A fixed version is already being generated",
     "Torv is waiting for Quillory to build a replacement version for this mod.",
     "Wait for the fix banner to finish, then install the new version before launching again.",
     std::nullopt},
    {"iteration_ready",
     {"fixed version", "ready"},
     "A fixed version is ready",
     "Quillory has already generated a replacement version for this mod.",
     "Install the fixed version before launching again.",
     std::nullopt},
    {"eula",
     {"agree to the EULA"},
     "Minecraft EULA not accepted",
     "Torv should have accepted the Mojang EULA for you but something prevented that.",
     "Report this \u2014 it's a bug in Torv.",
     std::nullopt},
    {"no_minecraft_account",
     {"No Minecraft account"},
     "No Minecraft account configured",
     "Torv needs a Minecraft account to launch the game.",
     "Open the Accounts panel and add one (Microsoft or offline).",
     std::nullopt},
    {"minecraft_session_expired",
     {"Minecraft session expired"},
     "Minecraft sign-in expired",
     "Your Microsoft Minecraft session expired and Torv could not refresh it automatically.",
     "Open Accounts and sign in to Minecraft again, or switch to an offline testing profile for local launches.",
     std::nullopt},
    {"token_expired",
     {"token expired"},
     "Your Minecraft login expired",
     "The Microsoft login token Torv had for your account isn't valid anymore.",
     "Open Accounts, remove the expired account, and add it again.",
     std::nullopt},
    // Matched through the system's words or through the number of the failure (ENOSPC), which
    // stays the same whatever language the system speaks.
    {"no_disk",
     {"No space left on device"},
     kNoDiskTitle,
     "Torv ran out of disk space while writing the game's files.",
     kNoDiskRemediation,
     std::nullopt},
}};

// One of these is enough. The bare word "NeoForge" is not, so a log that merely mentions the
// loader isn't reported as unsupported.
constexpr std::array<std::string_view, 3> kNeoForgePhrases = {"Parse NeoForge fallback", "NeoForge fallback profile",
                                                              "NeoForge unsupported"};

// The title and the other texts are copied into strings, but the code stays a view, so it must
// come from a literal that outlives the record.
FriendlyError from_rule(const FriendlyErrorRule& r, std::string raw) {
  return FriendlyError{r.code,
                       std::string(r.title),
                       std::string(r.explanation),
                       std::string(r.remediation),
                       r.remediation_url ? std::optional<std::string>(std::string(*r.remediation_url)) : std::nullopt,
                       std::move(raw)};
}

}  // namespace

// kRules is local to this file; this reference gives other files access to the same table without
// a copy.
const std::array<FriendlyErrorRule, kFriendlyErrorRuleCount>& FRIENDLY_ERROR_RULES = kRules;

bool contains_ignore_case(std::string_view text, std::string_view needle) {
  if (text.size() < needle.size()) return false;
  if (needle.empty()) return true;
  // Lowering both sides lets the needle "FAILED TO BIND" find "Failed to bind to port".
  return util::unicode_lower(text).find(util::unicode_lower(needle)) != std::string::npos;
}

std::optional<FriendlyError> classify_friendly_error(std::string_view text) {
  // Worked out once before the loop, but it takes effect only at its row, so an earlier row that
  // matches still wins.
  bool neoforge = false;
  for (auto phrase : kNeoForgePhrases) {
    if (contains_ignore_case(text, phrase)) {
      neoforge = true;
      break;
    }
  }
  for (const auto& rule : kRules) {
    bool matched;
    // These comparisons tie the special tests to the table's codes. Renaming a code in just one
    // place drops its row to the plain needle test, where "NeoForge" or "GLFW" alone would match.
    if (rule.code == "neoforge_unsupported") {
      matched = neoforge;
    } else if (rule.code == "no_opengl") {
      matched = contains_ignore_case(text, "GLFW") && contains_ignore_case(text, "OpenGL");
    } else if (rule.code == "no_disk") {
      // ENOSPC is 28 on Linux, so the second test looks for "(os error 28)", in exactly that case.
      // The closing parenthesis keeps longer numbers such as 281 from matching.
      matched = contains_ignore_case(text, rule.needles.front()) ||
                text.find(fmt::format("(os error {})", ENOSPC)) != std::string_view::npos;
    } else {
      // Every needle must occur, in any order: "already generating" without "for this mod" is no
      // match. One miss settles the row.
      matched = true;
      for (auto needle : rule.needles) {
        if (!contains_ignore_case(text, needle)) {
          matched = false;
          break;
        }
      }
    }
    if (matched) return from_rule(rule, std::string(text));
  }
  return std::nullopt;
}

// No row of the table uses the code "unknown", so it marks an unrecognised failure.
FriendlyError fallback_friendly_error(std::string text) {
  return FriendlyError{"unknown",
                       "Something went wrong",
                       "Torv ran into an error we don't have a specific hint for yet.",
                       "Copy the verbose log and share it with Quillory support.",
                       std::nullopt,
                       std::move(text)};
}

FriendlyError friendly_error_for(std::string_view text) {
  // The record is local to this call, so its strings, including the copy of the whole text, are
  // moved out instead of copied again.
  if (auto e = classify_friendly_error(text)) return std::move(*e);
  return fallback_friendly_error(std::string(text));
}

}  // namespace torv::preflight
