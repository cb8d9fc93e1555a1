#pragma once
// The loader step of a profile launch: Fabric is set up (meta, libraries, Fabric API), Forge and
// NeoForge are installed, and each rewrites the launch values it changes and records the loader
// version it used on the profile. A failure has been reported through fail_launch already.

#include "core/launch/pipeline.hpp"

namespace torv::launch {

Result<void> setup_fabric(const PipelineContext& ctx, const LoaderStepInput& in, LoaderSetup& setup);
Result<void> setup_neoforge(const PipelineContext& ctx, const LoaderStepInput& in, LoaderSetup& setup);
// The apply step of the Forge client installation.
Result<void> setup_forge(const PipelineContext& ctx, const LoaderStepInput& in, LoaderSetup& setup);

}  // namespace torv::launch
