// Asks before a web site that is not trusted installs an experience.
import { ShieldAlert, X } from "lucide-react";
import type { WebExperiencePreview } from "./types";
import { previewLine } from "./experienceText";
import { Dialog } from "../../components/ui";

export interface TrustPromptProps {
  host: string;
  preview: WebExperiencePreview | null;
  trusting: boolean;
  onCancel: () => void;
  onAllowOnce: () => void;
  onAlwaysAllow: () => void;
}

export function TrustPrompt({ host, preview, trusting, onCancel, onAllowOnce, onAlwaysAllow }: TrustPromptProps) {
  return (
    <Dialog
      labelledBy="trust-prompt-title"
      raised
      inset="p-6"
      onBackdrop={onCancel}
      onEscape={onCancel}
      className="surface-3 w-full max-w-[448px] rounded-2xl p-5"
      layerTestId="trust-backdrop"
    >
      <div className="flex items-start gap-3">
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-amber-500/15 text-amber-400">
          <ShieldAlert size={18} aria-hidden="true" />
        </span>
        <div className="min-w-0 flex-1">
          <h2 id="trust-prompt-title" className="text-[15px] font-semibold text-white">
            Allow this website to install an experience?
          </h2>
          <div className="qy-mono truncate text-[12px] text-amber-300" title={host}>
            {host}
          </div>
        </div>
        <button type="button" aria-label="Close" onClick={onCancel} className="press rounded-md p-1 text-[#a3a3a3] hover:text-white">
          <X size={16} />
        </button>
      </div>
      {preview && (
        <div className="mt-4 rounded-lg bg-white/[0.04] p-3" data-testid="trust-preview">
          <div className="text-[13px] font-medium text-white">{preview.name}</div>
          <div className="mt-0.5 text-[12px] text-[#a3a3a3]">{previewLine(preview)}</div>
          {preview.summary && <p className="mt-1 text-[12px] text-[#d4d4d4]">{preview.summary}</p>}
        </div>
      )}
      <p className="mt-4 text-[13px] text-[#d4d4d4]">
        This isn't an official Quillory site. It has chosen its own mods for this experience, and Torv will download
        game files from it. Only continue if you trust <span className="text-white">{host}</span>.
      </p>
      <div className="mt-5 flex flex-wrap justify-end gap-2">
        <button type="button" onClick={onCancel} className="press btn-quiet h-9 rounded-lg px-4 text-[13px]">
          Cancel
        </button>
        <button
          type="button"
          disabled={trusting}
          onClick={onAllowOnce}
          className="press h-9 rounded-lg bg-amber-500/20 px-4 text-[13px] font-medium text-amber-200 hover:bg-amber-500/30 disabled:opacity-50"
        >
          Allow once
        </button>
        <button
          type="button"
          disabled={trusting}
          onClick={onAlwaysAllow}
          className="press btn-primary h-9 rounded-lg px-4 text-[13px] font-medium"
        >
          {trusting ? "Saving..." : "Always allow this site"}
        </button>
      </div>
    </Dialog>
  );
}
