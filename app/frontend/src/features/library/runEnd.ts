// Waiting for a mod run to be over. `stop_instance` only asks the run to stop, and the core refuses to
// install a fix into an instance whose run is still registered: a test run's stop can take up to 30 s
// while its server saves and shuts down. So "Stop & install" waits until the run is gone from
// `get_running_instances` (checked on every `instance-stopped` and on a slow poll) before installing.
import { getRunningInstances } from "../../lib/api";
import { EVENTS } from "../../lib/events";
import { listenWhile } from "../../lib/ipc";

export const RUN_END_TIMINGS = { timeoutMs: 60_000, pollMs: 1000 };

export const RUN_END_TIMEOUT = "The mod is still running. Wait for it to stop, then install the fix.";

/** Resolves once `instanceId` is no longer running; rejects with RUN_END_TIMEOUT after the time limit. */
export function waitForRunEnd(instanceId: string, timings = RUN_END_TIMINGS): Promise<void> {
  return new Promise((resolve, reject) => {
    let over = false;
    const finish = (ok: boolean) => {
      if (over) return;
      over = true;
      clearInterval(poll);
      clearTimeout(limit);
      stopListening();
      if (ok) resolve();
      else reject(RUN_END_TIMEOUT);
    };
    const check = () => {
      getRunningInstances().then(
        (ids) => {
          if (!(ids ?? []).includes(instanceId)) finish(true);
        },
        () => undefined,
      );
    };
    const stopListening = listenWhile(EVENTS.instanceStopped, check);
    const poll = setInterval(check, timings.pollMs);
    const limit = setTimeout(() => finish(false), timings.timeoutMs);
    check();
  });
}
