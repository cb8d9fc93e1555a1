// The Library page's commands: the generated mods, their test runs and iterations.
import { invoke } from "../../lib/ipc";
import type { Json } from "../../lib/types";
import type { RequestIterationArgs, LibraryMod } from "./types";

export const getModLibrary = () => invoke<LibraryMod[]>("get_mod_library");

export const requestIteration = (args: RequestIterationArgs) => invoke<Json>("request_iteration", { args });

/** Lists the iterations of every instance: `instanceId` is always sent as null. */
export const listIterations = () => invoke<Json[]>("list_iterations", { instanceId: null });

export const applyIteration = (iterationId: string) =>
  invoke<Json>("apply_iteration", { args: { iteration_id: iterationId } });

export const resumeIterationPolls = () => invoke<Json>("resume_iteration_polls");

export const playMod = (generationId: string) => invoke<Json>("play_mod", { generationId });
