// World sync's command for a conflict.
import { invoke } from "../../lib/ipc";

export const takeOverWorldLease = (worldId: string) =>
  invoke<{ acquired: boolean }>("take_over_world_lease", { args: { world_id: worldId } });
