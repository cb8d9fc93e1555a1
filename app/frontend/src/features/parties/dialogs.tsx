// The party dialogs: the shared frame, creating a party and inviting a friend by handle.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { UserPlus, X } from "lucide-react";
import { searchUsers } from "./api";
import { errorText, stripErrorPrefix } from "../../lib/format";
import { Spinner, Dialog } from "../../components/ui";
import { HandleText } from "./members";

export interface UserHit {
  user_id: string;
  handle: string;
}

/** The invite search waits this long after the last key before it asks. */
export const SEARCH_DELAY_MS = 250;

export function PartyDialogFrame({ title, children, onClose }: { title: string; children: ReactNode; onClose: () => void }) {
  return (
    <Dialog label={title} onEscape={onClose} className="surface-3 w-full max-w-[448px] rounded-2xl p-5">
      <div className="mb-4 flex items-center justify-between">
        <h2 className="text-[16px] font-semibold text-white">{title}</h2>
        <button type="button" title="Close" onClick={onClose} className="text-zinc-400 hover:text-white">
          <X size={16} />
        </button>
      </div>
      {children}
    </Dialog>
  );
}

export function CreatePartyDialog({ onClose, onCreate }: { onClose: () => void; onCreate: (name: string) => Promise<void> }) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const trimmed = name.trim();
  const submit = async () => {
    if (!trimmed || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onCreate(trimmed);
    } catch (e) {
      setError(stripErrorPrefix(e));
      setBusy(false);
    }
  };
  return (
    <PartyDialogFrame title="Create party" onClose={onClose}>
      <label className="block text-[12px] text-zinc-400">
        Party name
        <input
          autoFocus
          value={name}
          maxLength={64}
          placeholder="My party"
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void submit();
          }}
          className="mt-1 h-9 w-full rounded-lg border border-white/10 bg-black/30 px-3 text-[13px] text-white"
        />
      </label>
      {error && <div className="mt-2 text-[12px] text-red-400">{error}</div>}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" onClick={onClose} className="press btn-quiet h-9 rounded-lg px-3.5 text-[13px]">
          Cancel
        </button>
        <button
          type="button"
          disabled={!trimmed || busy}
          onClick={() => void submit()}
          className="press btn-primary inline-flex h-9 items-center gap-1.5 rounded-lg px-3.5 text-[13px] font-medium"
        >
          {busy && <Spinner size={13} />} Create
        </button>
      </div>
    </PartyDialogFrame>
  );
}

export function InviteToPartyDialog({
  existingMemberIds,
  onClose,
  onInvite,
}: {
  existingMemberIds: string[];
  onClose: () => void;
  onInvite: (hit: UserHit) => Promise<void>;
}) {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<UserHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);
  useEffect(() => {
    const timer = setTimeout(() => {
      if (query.trim().length < 2) {
        setHits([]);
        return;
      }
      setSearching(true);
      // Replies are applied as they arrive; a slow one may land after a newer one.
      searchUsers(query).then(
        (found) => {
          if (gone.current) return;
          setHits((found as UserHit[]) ?? []);
          setSearching(false);
        },
        (e) => {
          if (gone.current) return;
          setError(errorText(e));
          setSearching(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query]);
  const shown = hits.filter((h) => !existingMemberIds.includes(h.user_id));
  const invite = (hit: UserHit) =>
    onInvite(hit).catch((e) => {
      if (!gone.current) setError(errorText(e));
    });
  let results: ReactNode;
  if (searching) results = <Spinner size={14} />;
  else if (query.trim().length >= 2 && shown.length === 0)
    results = <div className="text-[12px] text-zinc-500">No matches. Double-check the handle including the #NNNN suffix.</div>;
  else
    results = shown.map((h) => (
        <button
          key={h.user_id}
          type="button"
          data-hit={h.handle}
          onClick={() => void invite(h)}
          className="flex w-full items-center justify-between gap-3 rounded-lg px-3 py-2 text-left text-[13px] text-zinc-100 hover:bg-white/[0.05]"
        >
          <HandleText handle={h.handle} bareHash />
          <UserPlus size={14} className="shrink-0" />
        </button>
      ));
  return (
    <PartyDialogFrame title="Invite to party" onClose={onClose}>
      <label className="block text-[12px] text-zinc-400">
        Friend's handle
        <input
          autoFocus
          value={query}
          placeholder="swift_otter#4823"
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          onChange={(e) => setQuery(e.target.value)}
          className="mt-1 h-9 w-full rounded-lg border border-white/10 bg-black/30 px-3 text-[13px] text-white"
        />
      </label>
      <p className="mt-2 text-[11px] text-zinc-500">
        Type their full handle (name + #NNNN), or just the name to see matching handles. Their email or real name
        are never used here.
      </p>
      <div className="mt-3 min-h-[40px]" data-testid="invite-results">
        {results}
      </div>
      {error && <div className="mt-2 text-[12px] text-red-400">{error}</div>}
      <div className="mt-4 flex justify-end">
        <button type="button" onClick={onClose} className="press btn-quiet h-9 rounded-lg px-3.5 text-[13px]">
          Done
        </button>
      </div>
    </PartyDialogFrame>
  );
}
