// Asks what to do when another device holds a cloud world; one conflict at a time, oldest first.
import { useState } from "react";
import { Lock, TriangleAlert, X } from "lucide-react";
import { takeOverWorldLease } from "./api";
import { errorText } from "../../lib/format";
import { useSync, type ReceivedConflict } from "../../stores/sync";
import { Dialog } from "../../components/ui";

export const NO_ACQUISITION = "Take-over reported no acquisition. Try again.";

export function WorldConflictHost() {
  const first = useSync((s) => s.conflicts[0]);
  if (!first) return null;
  // Keyed by world and arrival, so a replaced conflict starts with fresh dialog state.
  return <WorldConflictDialog key={first.world_id + ":" + first.received_at} conflict={first} />;
}

export function WorldConflictDialog({ conflict }: { conflict: ReceivedConflict }) {
  const clearConflict = useSync((s) => s.clearConflict);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const takeOver = async () => {
    setBusy(true);
    setError(null);
    try {
      const result = await takeOverWorldLease(conflict.world_id);
      if (result && result.acquired) clearConflict(conflict.world_id);
      else setError(NO_ACQUISITION);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      label="World already in use"
      onEscape={busy ? undefined : () => clearConflict(conflict.world_id)}
      className="surface-3 w-full max-w-[448px] rounded-2xl"
    >
      <div className="flex items-start gap-3 border-b border-white/[0.06] p-5">
        <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border border-[#fbbf24]/25 bg-[#f59e0b]/10">
          <TriangleAlert size={18} className="text-[#fcd34d]" />
        </div>
        <div className="flex-1">
          <div className="text-[15px] font-semibold text-white">World already in use</div>
          <div className="mt-0.5 text-[12px] text-[#a3a3a3]">Another device is currently playing this world.</div>
        </div>
        <button
          type="button"
          aria-label="Close"
          disabled={busy}
          onClick={() => clearConflict(conflict.world_id)}
          className="press rounded-md p-1 text-[#737373] hover:bg-white/[0.06] hover:text-white"
        >
          <X size={16} />
        </button>
      </div>
      <div className="flex flex-col gap-3 p-5">
        <div className="surface-2 rounded-lg p-3">
          <div className="text-[13px] font-medium text-[#f5f5f5]">{conflict.display_name}</div>
          <div className="mt-1 flex items-center gap-1.5 text-[12px] text-[#a3a3a3]">
            <Lock size={12} />
            {"Held by " + (conflict.holder?.device_label ?? "")}
          </div>
        </div>
        <p className="text-[12px] leading-relaxed text-[#a3a3a3]">
          If you take over, the other device's progress since they last saved could be lost when this device's copy gets
          pushed to the cloud.
        </p>
        {error && <div className="text-[12px] text-[#fca5a5]">{error}</div>}
      </div>
      <div className="flex justify-end gap-2 border-t border-white/[0.06] p-4">
        <button
          type="button"
          disabled={busy}
          onClick={() => clearConflict(conflict.world_id)}
          className="press btn-quiet h-8 rounded-lg px-4 text-[12px] font-medium"
        >
          Wait
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={() => void takeOver()}
          className="press btn-danger h-8 rounded-lg px-4 text-[12px] font-medium"
        >
          {busy ? "Taking over…" : "Take over"}
        </button>
      </div>
    </Dialog>
  );
}
