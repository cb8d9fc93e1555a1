// The text and arithmetic rules of the Parties page, kept apart from the components so they can be
// checked without a window.
import { splitTag } from "../../lib/format";
import type { ChatMessage, ParityEntry, PartyDeployment, PartyMember } from "./types";

/** A handle split into its base and four-digit discriminator (empty when the handle has none). */
export function splitHandle(handle: string): { base: string; discriminator: string } {
  const tag = splitTag(handle);
  return tag ? { base: tag.base, discriminator: tag.digits } : { base: handle, discriminator: "" };
}

const GRADIENTS = [
  "from-torv-500/70 to-violet-500/60",
  "from-emerald-500/70 to-teal-500/60",
  "from-sky-500/70 to-indigo-500/60",
  "from-fuchsia-500/70 to-rose-500/60",
  "from-amber-500/70 to-orange-500/60",
  "from-violet-500/70 to-purple-500/60",
  "from-cyan-500/70 to-blue-500/60",
  "from-lime-500/70 to-green-500/60",
];

/** The avatar's gradient classes, chosen by a hash of the whole handle so a member keeps one colour. */
export function avatarGradient(handle: string): string {
  let h = 0;
  for (let i = 0; i < handle.length; i++) h = (Math.imul(h, 31) + handle.charCodeAt(i)) | 0;
  return `bg-gradient-to-br ${GRADIENTS[Math.abs(h) % GRADIENTS.length]}`;
}

const PARITY_TEXT: Record<string, string> = { queued: "Queued", syncing: "Syncing…", failed: "Sync failed" };

/** A member's sync state as the member list shows it. */
export function parityText(online: boolean, isSelf: boolean, parity: ParityEntry | undefined | null): string {
  if (parity && parity.status !== "ready") return PARITY_TEXT[parity.status] ?? parity.status;
  if (parity) return "Synced";
  if (isSelf) return "You";
  return online ? "Online" : "Offline";
}

/** A bundle size in B, KB, MB (one decimal) or GB (two decimals), in powers of 1024. */
export function formatBundleSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

/**
 * Whether the leader may launch: everyone who reported a sync state since the last announcement is
 * ready for this deployment. Members that never reported are not waited for.
 */
export function everyoneInSync(
  deployment: PartyDeployment | null,
  members: PartyMember[],
  parity: Record<string, ParityEntry>,
  selfUserId: string | null,
  youAreLeader: boolean,
): boolean {
  if (!deployment) return false;
  const ids = members.filter((m) => parity[m.user_id]).map((m) => m.user_id);
  if (selfUserId && !ids.includes(selfUserId)) ids.push(selfUserId);
  if (ids.length === 0) return false;
  return ids.every((id) => {
    if (id === selfUserId && youAreLeader) return true;
    const p = parity[id];
    return !!p && p.deployment_id === deployment.deployment_id && p.status === "ready";
  });
}

/** Messages of one sender less than a minute apart are drawn as one group. */
export const GROUP_WINDOW_MS = 60_000;

export function groupsWithPrev(prev: ChatMessage | undefined, msg: ChatMessage): boolean {
  return !!prev && prev.user_id === msg.user_id && msg.sent_at - prev.sent_at < GROUP_WINDOW_MS;
}

/** "pulling_manifest" reads "Pulling Manifest". */
export function stageLabel(stage: string): string {
  return stage
    .replace(/_/g, " ")
    .split(" ")
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(" ");
}

/** The progress percentage, or null when the size is not known. */
export function progressPercent(done: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

/** Whole seconds left, rounded up. */
export function secondsLeft(remainingMs: number): number {
  return Math.ceil(remainingMs / 1000);
}
