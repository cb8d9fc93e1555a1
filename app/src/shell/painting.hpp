#pragma once
// How the window paints (see painting.cpp); prepare_painting() in shell.hpp settles it early.

namespace torv::app::shell {

// Whether the web view composites through the GPU: as prepare_painting() settled it, or guessed
// now when nothing settled it.
bool painted_composited();

}  // namespace torv::app::shell
