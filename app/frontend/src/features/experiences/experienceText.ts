// Text rules of the experiences page.
import type { ExperienceEntry, ExperienceInstallProgress } from "./types";

export type ExperienceAction = "install" | "update" | "play";

export function experienceAction(e: Pick<ExperienceEntry, "installed_revision_id" | "needs_update">): ExperienceAction {
  if (!e.installed_revision_id) return "install";
  return e.needs_update ? "update" : "play";
}

const GIB = 1024 * 1024 * 1024;
const MIB = 1024 * 1024;

export function formatPackSize(bytes: number | null | undefined): string {
  if (bytes == null || !(bytes > 0)) return "";
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / MIB))} MB`;
}

export function installStageText(p: ExperienceInstallProgress | null | undefined): string {
  if (!p) return "Downloading the pack...";
  if (typeof p.stage !== "string") return "Downloading mods...";
  switch (p.stage) {
    case "FetchingManifest":
      return "Fetching pack details...";
    case "Verifying":
      return "Verifying files...";
    case "Installing":
      return "Finishing install...";
    default:
      return "Downloading the pack...";
  }
}

export function progressPercent(p: ExperienceInstallProgress | null | undefined): number | null {
  if (!p || !(p.bytes_total > 0)) return null;
  return Math.min(100, Math.round((p.bytes_done / p.bytes_total) * 100));
}

export type FlowStage = "preparing" | "claiming" | "installing" | "launching" | "running";

export interface FlowStatus {
  stage: FlowStage;
  experienceId: string;
  name: string | null;
}

/** The flow card's text, and whether it is the install progress that is shown (then its message follows). */
export function flowStatusText(stage: FlowStage, p: ExperienceInstallProgress | null): { text: string; showsProgress: boolean } {
  switch (stage) {
    case "preparing":
      return { text: "Checking the pack...", showsProgress: false };
    case "claiming":
      return p ? { text: installStageText(p), showsProgress: true } : { text: "Claiming your invite...", showsProgress: false };
    case "installing":
      return { text: installStageText(p), showsProgress: true };
    case "launching":
      return { text: "Starting Minecraft...", showsProgress: false };
    case "running":
      return { text: "Minecraft is running. Have fun!", showsProgress: false };
  }
}

/** The trust prompt's summary line of a previewed pack. */
export function previewLine(p: { mc_version: string; loader: string; mod_count: number; total_bytes: number }): string {
  const size = formatPackSize(p.total_bytes);
  const files = p.mod_count === 1 ? "file" : "files";
  return `Minecraft ${p.mc_version} · ${p.loader} · ${p.mod_count} ${files}` + (size ? ` · ${size}` : "");
}
