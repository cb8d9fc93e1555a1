// The open profile's overview: its facts, the launch settings when opened, and the launch's progress.
import type { Profile } from "../../lib/types";
import { LaunchSettingsPanel } from "./LaunchSettingsPanel";
import { Tile } from "./parts";
import { loaderLabel, type SettingsForm } from "./profileText";
import type { LaunchProgress } from "./types";

export interface OverviewTabProps {
  profile: Profile;
  isRunning: boolean;
  /** The launch settings being edited; null while the panel is closed. */
  settingsForm: SettingsForm | null;
  onSettingsChange: (form: SettingsForm) => void;
  savingSettings: boolean;
  settingsMessage: string | null;
  onSaveSettings: () => void;
  /** Shown while this profile launches or runs; null otherwise. */
  launchProgress: LaunchProgress | null;
}

export function OverviewTab(p: OverviewTabProps) {
  const open = p.profile;
  const stateText = p.isRunning ? "running" : open.status;
  return (
    <div className="flex flex-col gap-4">
      <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
        <Tile label="Version" value={open.mc_version} />
        <Tile label="Loader" value={loaderLabel(open.loader) + (open.loader_version ? " " + open.loader_version : "")} />
        <Tile label="Runtime" value={open.java_version ?? "Auto-selected"} />
        <Tile label="State" value={stateText} green={p.isRunning} />
      </div>
      {p.settingsForm && (
        <LaunchSettingsPanel
          form={p.settingsForm}
          onChange={p.onSettingsChange}
          saving={p.savingSettings}
          message={p.settingsMessage}
          onSave={p.onSaveSettings}
        />
      )}
      {p.launchProgress && (
        <div className="surface-2 rounded-xl p-4" data-testid="launch-progress">
          <div className="qy-mono text-[10px] tracking-[0.18em] text-torv-300 uppercase">{p.launchProgress.step}</div>
          <div className="mt-1 text-[13px] text-[#d4d4d4]">{p.launchProgress.detail}</div>
        </div>
      )}
    </div>
  );
}
