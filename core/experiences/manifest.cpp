#include "core/experiences/manifest.hpp"

#include <array>
#include <utility>

namespace torv::experiences {

namespace {

constexpr std::array<std::pair<std::string_view, EnvRequirement>, 3> kEnvNames = {{
    {"required", EnvRequirement::Required},
    {"optional", EnvRequirement::Optional},
    {"unsupported", EnvRequirement::Unsupported},
}};

Result<EnvRequirement> env_by_name(const std::string& name) {
  for (const auto& [text, value] : kEnvNames)
    if (text == name) return value;
  return fail(CoreError::json(
      fmt::format("unknown variant `{}`, expected one of `required`, `optional`, `unsupported`", name)));
}

}  // namespace

Result<EnvRequirement> torv_json_read(const EnvRequirement*, const json::Value& v) {
  if (v.is_string()) return env_by_name(v.as_string());
  // The tagged form of a value without data: {"required": null}.
  if (v.is_object() && v.members().size() == 1) {
    const auto& [key, inner] = v.members().front();
    auto value = env_by_name(key);
    if (!value) return value;
    if (!inner.is_null())
      return fail(CoreError::json(fmt::format("invalid type: {}, expected unit", inner.unexpected())));
    return value;
  }
  return fail(CoreError::json("expected value"));
}

json::ReadResult<ExperienceManifest> parse_experience_manifest(std::string_view bytes) {
  return json::read_text<ExperienceManifest>(bytes, kManifestParseOptions);
}

json::ReadResult<ExperienceManifestResponse> parse_experience_manifest_response(std::string_view bytes) {
  return json::read_text<ExperienceManifestResponse>(bytes, kManifestParseOptions);
}

}  // namespace torv::experiences
