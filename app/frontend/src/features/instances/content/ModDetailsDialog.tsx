// The details of one catalogue hit, over the whole window, with its own install button.
import { Check, Download, WandSparkles, X } from "lucide-react";
import type { SearchHit } from "./types";
import { ModIcon } from "./ModIcon";
import { compactCount, sideText } from "./contentText";
import { Dialog } from "../../../components/ui";

export interface ModDetailsDialogProps {
  hit: SearchHit;
  installed: boolean;
  busy: boolean;
  anyBusy: boolean;
  disabled: boolean;
  onInstall: () => void;
  onClose: () => void;
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg bg-white/[0.04] px-3 py-2">
      <div className="qy-mono text-[10px] tracking-[0.16em] text-[#737373] uppercase">{label}</div>
      <div className="mt-0.5 truncate text-[13px] text-white" title={value}>
        {value}
      </div>
    </div>
  );
}

export function ModDetailsDialog({ hit, installed, busy, anyBusy, disabled, onInstall, onClose }: ModDetailsDialogProps) {
  return (
    <Dialog
      labelledBy="mod-details-title"
      raised
      inset="p-6"
      onBackdrop={onClose}
      onEscape={onClose}
      className="surface-3 w-full max-w-[512px] rounded-2xl p-5"
      layerTestId="mod-details-layer"
    >
      <div className="flex items-start gap-4">
        <ModIcon url={hit.icon_url} size={56} />
        <div className="min-w-0 flex-1">
          <h2 id="mod-details-title" className="truncate text-[17px] font-semibold text-white" title={hit.title}>
            {hit.title}
          </h2>
          <div className="text-[12px] text-[#a3a3a3]">by {hit.author}</div>
          <div className="mt-2 flex flex-wrap gap-1">
            {(hit.categories ?? []).slice(0, 6).map((c) => (
              <span key={c} className="qy-mono rounded bg-white/[0.06] px-1.5 py-0.5 text-[9px] tracking-[0.12em] text-[#a3a3a3] uppercase">
                {c}
              </span>
            ))}
          </div>
        </div>
        <button type="button" aria-label="Close mod details" onClick={onClose} className="press rounded-md p-1 text-[#a3a3a3] hover:text-white">
          <X size={16} />
        </button>
      </div>
      <div className="mt-4 grid grid-cols-3 gap-2">
        <Tile label="Downloads" value={compactCount(hit.downloads)} />
        <Tile label="Follows" value={compactCount(hit.follows)} />
        <Tile label="Latest" value={hit.latest_version ?? "Unknown"} />
      </div>
      <div
        // A stop for the keyboard, which can then scroll it; a link or a class name wraps anywhere
        // rather than widening the box.
        tabIndex={0}
        aria-labelledby="mod-details-title"
        className="mt-3 max-h-[144px] overflow-y-auto rounded-lg bg-white/[0.03] p-3 text-[13px] text-[#d4d4d4] [overflow-wrap:anywhere]"
        data-testid="mod-description"
      >
        {hit.description ? hit.description : "No description provided."}
      </div>
      <div className="mt-3 grid grid-cols-2 gap-2">
        <Tile label="Client side" value={sideText(hit.client_side)} />
        <Tile label="Server side" value={sideText(hit.server_side)} />
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" onClick={onClose} className="press btn-quiet h-9 rounded-lg px-4 text-[13px]">
          Close
        </button>
        {installed ? (
          <button type="button" disabled className="inline-flex h-9 items-center gap-2 rounded-lg px-4 text-[13px] text-emerald-400">
            <Check size={14} /> Installed
          </button>
        ) : (
          <button
            type="button"
            disabled={disabled || anyBusy}
            onClick={onInstall}
            className="press btn-primary inline-flex h-9 items-center gap-2 rounded-lg px-4 text-[13px] font-medium"
          >
            {busy ? <WandSparkles size={14} className="animate-pulse" /> : <Download size={14} />} Install
          </button>
        )}
      </div>
    </Dialog>
  );
}
