// Member pictures, rows and labels of the Parties page, and the party chips.
import { useState } from "react";
import { Crown, FileText, Plus, Users, X } from "lucide-react";
import { headUrl } from "../../lib/config";
import type { ParityEntry, PartyMember, PartySummary, PresenceEntry } from "./types";
import type { RealtimeStatus } from "./store";
import { Spinner } from "../../components/ui";
import { avatarGradient, parityText, splitHandle } from "./partyRules";

const SIZES = {
  sm: { px: 20, text: 9, dot: 6, crown: 7 },
  md: { px: 32, text: 11, dot: 8, crown: 9 },
  lg: { px: 40, text: 14, dot: 10, crown: 11 },
} as const;

export function MemberAvatar({
  handle,
  online,
  isLeader,
  mcUuid,
  mcUsername,
  size = "md",
}: {
  handle: string;
  online: boolean;
  isLeader: boolean;
  mcUuid?: string | null;
  mcUsername?: string | null;
  size?: keyof typeof SIZES;
}) {
  const s = SIZES[size];
  const { base } = splitHandle(handle);
  const title = mcUsername ? `${mcUsername} (Minecraft)` : `${base} — no Minecraft account linked`;
  const dim = online ? "" : "saturate-50 opacity-60";
  // The head service may be unreachable: the lettered circle stands in for a head that did not load. A new
  // uuid gets a fresh try.
  const [failedUuid, setFailedUuid] = useState<string | null>(null);
  return (
    <span className="relative inline-block shrink-0" style={{ width: s.px, height: s.px }} title={title} data-avatar={handle}>
      {mcUuid && failedUuid !== mcUuid ? (
        <img
          src={headUrl(mcUuid, s.px)}
          alt=""
          width={s.px}
          height={s.px}
          className={`rounded-md [image-rendering:pixelated] ${dim}`}
          onError={() => setFailedUuid(mcUuid)}
        />
      ) : (
        <span
          className={`flex h-full w-full items-center justify-center rounded-full font-semibold text-white ${avatarGradient(handle)} ${dim}`}
          style={{ fontSize: s.text }}
        >
          {base ? Array.from(base)[0].toUpperCase() : "?"}
        </span>
      )}
      {isLeader && (
        <Crown
          size={s.crown}
          className="absolute -right-0.5 -top-0.5 fill-amber-400 text-amber-400"
          aria-label="Leader"
        />
      )}
      <span
        title={online ? "Online" : "Offline"}
        className={`absolute -bottom-0.5 -right-0.5 rounded-full ring-2 ring-[#0b0b12] ${online ? "bg-emerald-400" : "bg-zinc-500"}`}
        style={{ width: s.dot, height: s.dot }}
      />
    </span>
  );
}

export function ParityLabel({ online, isSelf, parity }: { online: boolean; isSelf: boolean; parity?: ParityEntry | null }) {
  return <span>{parityText(online, isSelf, parity)}</span>;
}

/**
 * A handle on one line, cut with "…" where its box ends: the box is a block, as only a block cuts its text.
 * `bareHash` draws the "#" also for a handle without digits.
 */
export function HandleText({ handle, baseClass = "", bareHash = false }: { handle: string; baseClass?: string; bareHash?: boolean }) {
  const { base, discriminator } = splitHandle(handle);
  return (
    <span className="block truncate" title={handle}>
      <span className={baseClass}>{base}</span>
      {(discriminator || bareHash) && <span className="text-zinc-500">#{discriminator}</span>}
    </span>
  );
}

/**
 * A handle inside a sentence, drawn whole: the words around it wrap as usual, and a handle longer than the
 * line is cut with "…" at the line's end (a box of its own, as wide as the line at most).
 */
export function HandleInText({ handle, className = "" }: { handle: string; className?: string }) {
  return (
    <span className={`inline-block max-w-full truncate align-bottom ${className}`} title={handle}>
      {handle}
    </span>
  );
}

export function PartyMemberRow({
  member,
  presence,
  isSelf,
  online,
  parity,
  canKick,
  onKick,
  onViewLogs,
}: {
  member: PartyMember;
  presence?: PresenceEntry;
  isSelf: boolean;
  online: boolean;
  parity?: ParityEntry;
  canKick: boolean;
  onKick: () => void;
  onViewLogs?: () => void;
}) {
  let second;
  if (presence?.mc_username) {
    second = (
      <>
        <span title="Minecraft username">{presence.mc_username}</span>
        {parity && parity.status !== "ready" && (
          <>
            {" · "}
            <ParityLabel online={online} isSelf={isSelf} parity={parity} />
          </>
        )}
      </>
    );
  } else if (online) {
    second = <span className="italic text-zinc-600">No MC account</span>;
  } else {
    second = <ParityLabel online={online} isSelf={isSelf} parity={parity} />;
  }
  return (
    <div
      data-member={member.handle}
      className={`group flex items-center gap-2 rounded-lg px-2 py-1.5 ${isSelf ? "bg-torv-500/[0.06]" : "hover:bg-white/[0.04]"}`}
    >
      <MemberAvatar
        handle={member.handle}
        online={online}
        isLeader={member.role === "LEADER"}
        mcUuid={presence?.mc_uuid}
        mcUsername={presence?.mc_username}
      />
      <div className="min-w-0 flex-1">
        <div className={`text-[13px] ${online ? "text-zinc-100" : "text-zinc-500"}`}>
          <HandleText handle={member.handle} />
        </div>
        <div className="truncate text-[10px] text-zinc-500" data-testid="member-second-line">
          {second}
        </div>
      </div>
      {/* Transparent rather than gone while not shown, so Tab still reaches them; they show with the
          pointer over the row or the focus on one of them. */}
      <div className="flex shrink-0 gap-1 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
        {onViewLogs && (
          <button type="button" title="View their logs" onClick={onViewLogs} className="text-zinc-400 hover:text-white">
            <FileText size={13} />
          </button>
        )}
        {canKick && (
          <button type="button" title="Remove from party" onClick={onKick} className="text-zinc-400 hover:text-red-400">
            <X size={13} />
          </button>
        )}
      </div>
    </div>
  );
}

const STATUS_LABEL: Record<string, [string, string]> = {
  connected: ["Connected", "text-emerald-400"],
  connecting: ["Connecting…", "text-zinc-400"],
  reconnecting: ["Reconnecting…", "text-amber-400"],
  error: ["Realtime error", "text-red-400"],
};

export function RealtimeStatusLabel({ status, error }: { status: RealtimeStatus; error: string | null }) {
  const [text, colour] = STATUS_LABEL[status] ?? ["Offline", "text-zinc-400"];
  const showTip = status === "reconnecting" || status === "error";
  return (
    <span data-testid="realtime-status" className={colour} title={showTip && error ? error : undefined}>
      {text}
    </span>
  );
}

export function PartyChips({
  parties,
  loading,
  selectedId,
  onSelect,
}: {
  parties: PartySummary[];
  loading: boolean;
  selectedId: string | null;
  onSelect: (id: string) => void;
}) {
  if (parties.length === 0) {
    if (!loading) return null;
    return (
      <div className="flex items-center gap-2 text-[13px] text-zinc-400">
        <Spinner size={14} /> Loading parties…
      </div>
    );
  }
  return (
    <div className="flex flex-wrap gap-2" role="tablist">
      {parties.map((p) => {
        const selected = p.id === selectedId;
        return (
          <button
            key={p.id}
            type="button"
            role="tab"
            aria-selected={selected}
            data-party-chip={p.name}
            onClick={() => onSelect(p.id)}
            className={`flex items-center gap-2 rounded-full border px-3 py-1.5 text-[13px] ${
              selected
                ? "border-torv-400/40 bg-gradient-to-br from-torv-500/[0.22] to-torv-500/[0.08] text-zinc-100 shadow-glow-torv-soft"
                : "border-white/[0.06] text-zinc-400 hover:bg-white/[0.04]"
            }`}
          >
            <Users size={13} />
            <span className="max-w-[180px] truncate" title={p.name}>
              {p.name}
            </span>
            {p.self_role === "LEADER" && <Crown size={11} className="fill-amber-400 text-amber-400" aria-label="Leader" />}
            <span className="rounded-full bg-white/[0.06] px-1.5 text-[11px]">{p.member_count}</span>
          </button>
        );
      })}
    </div>
  );
}

export function StartPartyCard({ onCreate }: { onCreate: () => void }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 px-6 py-8 text-center">
      <div className="flex h-12 w-12 items-center justify-center rounded-xl bg-torv-500/15 text-torv-300">
        <Users size={22} />
      </div>
      <div className="text-[16px] font-semibold text-white">Start a party</div>
      <p className="max-w-[320px] text-[13px] text-zinc-400">
        Parties let you deploy an instance to your friends and launch Minecraft together. They need to have a
        Quillory account.
      </p>
      <button type="button" className="press btn-primary inline-flex h-9 items-center gap-1.5 rounded-lg px-3.5 text-[13px] font-medium" onClick={onCreate}>
        <Plus size={14} /> Create your first party
      </button>
    </div>
  );
}
