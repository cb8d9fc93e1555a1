// The two sign-in dialogs of the accounts page: Microsoft's device code and an offline account.
import type { ReactNode } from "react";
import { Copy, UserCog } from "lucide-react";
import { Dialog, Spinner } from "../../components/ui";
import type { DeviceCode } from "./types";

function DialogLayer({ label, onEscape, children }: { label: string; onEscape: () => void; children: ReactNode }) {
  return (
    <Dialog label={label} onEscape={onEscape} className="surface-3 w-full max-w-[448px] rounded-2xl p-6">
      {children}
    </Dialog>
  );
}

export function DeviceCodeDialog({ code, onCancel }: { code: DeviceCode; onCancel: () => void }) {
  return (
    <DialogLayer label="Link Microsoft Account" onEscape={onCancel}>
      <div className="text-center text-[18px] font-semibold text-white">Link Microsoft Account</div>
      <div className="mt-2 text-center text-[13px] text-[#a3a3a3]">
        A browser window has opened. Enter this code to continue:
      </div>
      <div className="mt-5 flex items-center justify-center gap-2">
        <div
          data-testid="device-code"
          className="qy-mono rounded-xl border border-white/10 bg-[#0d0d0d] px-5 py-3 text-[36px] font-bold tracking-[0.3em] text-white select-all"
        >
          {code.user_code}
        </div>
        <button
          type="button"
          title="Copy code"
          aria-label="Copy code"
          onClick={() => void navigator.clipboard?.writeText(code.user_code).catch(() => undefined)}
          className="press rounded-lg border border-white/[0.08] bg-white/[0.03] p-2.5 text-[#a3a3a3] hover:text-white"
        >
          <Copy size={16} />
        </button>
      </div>
      <div className="mt-4 text-center text-[12px] text-[#a3a3a3]">
        {"At "}
        <span className="text-torv-300">{code.verification_uri}</span>
      </div>
      <div className="mt-4 flex items-center justify-center gap-2 text-[12px] text-[#737373]">
        <Spinner size={14} />
        Waiting for you to sign in...
      </div>
      <button
        type="button"
        onClick={onCancel}
        className="press btn-quiet mt-5 h-9 w-full rounded-lg text-[13px] font-medium"
      >
        Cancel
      </button>
    </DialogLayer>
  );
}

export function OfflineAccountDialog({
  name,
  onName,
  error,
  busy,
  onSubmit,
  onClose,
}: {
  name: string;
  onName: (name: string) => void;
  error: string | null;
  busy: boolean;
  onSubmit: () => void;
  onClose: () => void;
}) {
  return (
    <DialogLayer label="Add Offline Account" onEscape={onClose}>
      <div className="text-[18px] font-semibold text-white">Add Offline Account</div>
      <div className="mt-1 text-[13px] text-[#a3a3a3]">For local single-player testing. Won't connect to online servers.</div>
      <label className="mt-5 flex flex-col gap-1.5">
        <span className="text-[12px] font-medium text-[#d4d4d4]">Username</span>
        <input
          autoFocus
          maxLength={16}
          placeholder="DevPlayer"
          className="field h-10 px-3 text-[14px]"
          value={name}
          onChange={(e) => onName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !busy) onSubmit();
          }}
        />
      </label>
      <div className="mt-1.5 text-[11px] text-[#737373]">3–16 characters. Letters, numbers, and underscores.</div>
      {error && (
        <div className="mt-2 text-[12px] text-[#fca5a5]" data-testid="offline-error">
          {error}
        </div>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" onClick={onClose} className="press btn-quiet h-9 rounded-lg px-4 text-[13px] font-medium">
          Cancel
        </button>
        <button
          type="button"
          disabled={busy || !name.trim()}
          onClick={onSubmit}
          className="press btn-primary inline-flex h-9 items-center gap-2 rounded-lg px-4 text-[13px] font-medium"
        >
          {busy ? <Spinner size={14} /> : <UserCog size={14} />}
          Add
        </button>
      </div>
    </DialogLayer>
  );
}
