// The detail view's head: back, the profile's name (renamed in place), what it runs and when it was
// played, and its actions: Play or Stop, launch settings, duplicate, delete.
import { ArrowLeft, Copy, Pencil, Play, SlidersHorizontal, Square, Trash2, WandSparkles } from "lucide-react";
import { initials } from "../../lib/format";
import type { Profile } from "../../lib/types";
import { IconButton } from "./parts";
import { lastPlayedText, loaderLabel, playTimeText } from "./profileText";

export interface InstanceHeaderProps {
  profile: Profile;
  /** The name being typed, or null while the name is shown. */
  nameEditor: string | null;
  setNameEditor: (name: string | null) => void;
  renaming: boolean;
  onCommitRename: () => Promise<void>;
  isRunning: boolean;
  launching: boolean;
  settingsOpen: boolean;
  duplicating: boolean;
  deleting: boolean;
  onBack: () => void;
  onPlay: () => Promise<void>;
  onStop: () => Promise<void>;
  onToggleSettings: () => void;
  onDuplicate: () => Promise<void>;
  onDelete: () => Promise<void>;
}

export function InstanceHeader({
  profile,
  nameEditor,
  setNameEditor,
  renaming,
  onCommitRename,
  isRunning,
  launching,
  settingsOpen,
  duplicating,
  deleting,
  onBack,
  onPlay,
  onStop,
  onToggleSettings,
  onDuplicate,
  onDelete,
}: InstanceHeaderProps) {
  const playTime = playTimeText(profile.play_time_secs);
  return (
  <div className="flex flex-wrap items-center gap-4" data-testid="instance-header">
    <button
      type="button"
      aria-label="Instances"
      title="Back to instances"
      onClick={onBack}
      className="press flex h-9 w-9 shrink-0 items-center justify-center rounded-full border border-white/[0.08] bg-white/[0.03] text-[#a3a3a3] hover:text-white"
    >
      <ArrowLeft size={16} />
    </button>
    <span className="flex h-16 w-16 shrink-0 items-center justify-center rounded-2xl bg-gradient-to-br from-torv-500/20 to-violet-qy/10 text-[20px] font-semibold text-torv-100 shadow-glow-torv-soft">
      {initials(profile.name)}
    </span>
    <div className="min-w-[15rem] flex-1">
      {nameEditor === null ? (
        <div className="flex items-center gap-2">
          <h2 className="truncate text-[24px] font-semibold text-white" title={profile.name} data-testid="profile-name">
            {profile.name}
          </h2>
          <button
            type="button"
            aria-label="Rename instance"
            onClick={() => setNameEditor(profile.name)}
            className="press rounded-md p-1 text-[#737373] hover:bg-white/[0.06] hover:text-white"
          >
            <Pencil size={14} />
          </button>
        </div>
      ) : (
        <div className="flex items-center gap-2">
          <input
            autoFocus
            aria-label="Instance name"
            className="field h-9 min-w-0 flex-1 px-3 text-[15px]"
            value={nameEditor}
            onChange={(e) => setNameEditor(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void onCommitRename();
              if (e.key === "Escape") setNameEditor(null);
            }}
          />
          <button
            type="button"
            disabled={renaming}
            onClick={() => void onCommitRename()}
            className="press btn-go h-9 rounded-lg px-3 text-[12px] font-medium"
          >
            {renaming ? "Saving..." : "Save"}
          </button>
          <button
            type="button"
            onClick={() => setNameEditor(null)}
            className="press btn-quiet h-9 rounded-lg px-3 text-[12px] font-medium"
          >
            Cancel
          </button>
        </div>
      )}
      <div className="qy-mono mt-1 text-[12px] text-[#a3a3a3]">{`Minecraft ${profile.mc_version} · ${loaderLabel(profile.loader)}`}</div>
      <div className="mt-0.5 text-[12px] text-[#737373]" data-testid="played-line">
        {lastPlayedText(profile.last_played_at) + (playTime ? " · " + playTime : "")}
      </div>
    </div>
    <div className="flex items-center gap-2">
      {isRunning ? (
        <button
          type="button"
          onClick={() => void onStop()}
          className="press btn-danger inline-flex h-10 items-center gap-2 rounded-lg px-5 text-[13px] font-semibold"
        >
          <Square size={14} />
          Stop
        </button>
      ) : (
        <button
          type="button"
          disabled={launching}
          onClick={() => void onPlay()}
          className="press btn-go inline-flex h-10 items-center gap-2 rounded-lg px-5 text-[13px] font-semibold"
        >
          {launching ? <WandSparkles size={14} className="animate-pulse" /> : <Play size={14} />}
          {launching ? "Launching..." : "Play"}
        </button>
      )}
      <IconButton label="Launch settings" onClick={onToggleSettings} active={settingsOpen}>
        <SlidersHorizontal size={16} />
      </IconButton>
      <IconButton label="Duplicate instance" onClick={() => void onDuplicate()} disabled={isRunning || duplicating}>
        {duplicating ? <WandSparkles size={16} className="animate-pulse" /> : <Copy size={16} />}
      </IconButton>
      <IconButton
        label="Delete instance"
        onClick={() => void onDelete()}
        disabled={isRunning || deleting}
        danger
      >
        <Trash2 size={16} />
      </IconButton>
    </div>
  </div>
  );
}
