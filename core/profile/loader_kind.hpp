#pragma once
// The loaders a profile runs on, with the one table of their names: what the profile table
// stores, what the JSON of a profile carries and what a create request may name.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"

namespace torv::profile {

enum class LoaderKind { Vanilla, Fabric, Forge, NeoForge };

struct LoaderKindName {
  LoaderKind kind;
  const char* name;
};
inline constexpr std::array<LoaderKindName, 4> kLoaderKindNames = {{
    {LoaderKind::Vanilla, "vanilla"},
    {LoaderKind::Fabric, "fabric"},
    {LoaderKind::Forge, "forge"},
    {LoaderKind::NeoForge, "neoforge"},
}};

constexpr std::string_view loader_kind_name(LoaderKind kind) {
  for (const auto& row : kLoaderKindNames)
    if (row.kind == kind) return row.name;
  return kLoaderKindNames[0].name;
}

// The loader a name of the table names exactly (case-sensitive), else none.
constexpr std::optional<LoaderKind> loader_kind_from_name(std::string_view name) {
  for (const auto& row : kLoaderKindNames)
    if (name == row.name) return row.kind;
  return std::nullopt;
}

// The JSON form reads and writes the same names.
[[maybe_unused]] inline const auto& torv_json_enum(const LoaderKind*) {
  static const std::vector<json::EnumEntry<LoaderKind>> entries = [] {
    std::vector<json::EnumEntry<LoaderKind>> out;
    for (const auto& row : kLoaderKindNames) out.push_back({row.kind, row.name});
    return out;
  }();
  return entries;
}

}  // namespace torv::profile
