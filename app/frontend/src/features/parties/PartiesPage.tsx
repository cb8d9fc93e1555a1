// The Parties page: the player's parties and invites, the selected party with its live connection, and
// the dialogs and overlays on top. The data lives in the parties store, which outlives the page.
import { useEffect, useState } from "react";
import { Mail, Plus, X } from "lucide-react";
import { EVENTS } from "../../lib/events";
import { useEvent } from "../../lib/useEvent";
import type { PartyRealtimePayload } from "./types";
import { isSignedIn, useAccounts } from "../../stores/accounts";
import { useParties } from "./store";
import { PageHeading } from "../../components/ui";
import { CreatePartyDialog, InviteToPartyDialog } from "./dialogs";
import { LockstepCountdown } from "./deployment";
import { MemberLogsDialog } from "./chat";
import { PartyChips, StartPartyCard } from "./members";
import { PartyView } from "./PartyView";

export const PARTIES_POLL_MS = 5000;

const store = () => useParties.getState();
const ignore = () => undefined;

function useSelfUserIdGlobal(selfId: string | null) {
  useEffect(() => {
    if (selfId) globalThis.__TORV_SELF_USER_ID = selfId;
    else delete globalThis.__TORV_SELF_USER_ID;
    return () => {
      delete globalThis.__TORV_SELF_USER_ID;
    };
  }, [selfId]);
}

/** Keeps a valid selection: the first party when none is chosen or the chosen one is gone. */
function useSelection() {
  const parties = useParties((s) => s.parties);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const valid = selectedId !== null && parties.some((p) => p.id === selectedId);
  const effective = valid ? selectedId : (parties[0]?.id ?? null);
  useEffect(() => {
    if (effective !== selectedId) setSelectedId(effective);
  }, [effective, selectedId]);
  // The poll does not reload the detail, but when the listed member count of the selected party changes (a
  // friend accepted or left), the loaded member list is out of date until the party is selected again; a
  // reload on that change alone costs one call per change, not one per poll.
  const listedCount = parties.find((p) => p.id === effective)?.member_count;
  useEffect(() => {
    if (effective) store().loadDetail(effective).catch(ignore);
  }, [effective, listedCount]);
  useEffect(() => {
    if (!effective) {
      store().stopRealtime().catch(ignore);
      return;
    }
    store().startRealtime(effective).catch(ignore);
  }, [effective]);
  useEffect(() => () => void store().stopRealtime().catch(ignore), []);
  return [effective, setSelectedId] as const;
}

function InvitesSection() {
  const invites = useParties((s) => s.invites);
  if (invites.length === 0) return null;
  return (
    <section className="surface-3 rounded-xl p-4" aria-label="Pending invites">
      <div className="flex items-center gap-2 text-[13px] text-zinc-200">
        <Mail size={14} /> Pending invites ({invites.length})
      </div>
      {invites.map((inv) => (
        <div key={inv.id} className="mt-3 flex items-center justify-between gap-3" data-invite={inv.party_name}>
          <div className="min-w-0">
            <div className="truncate text-[13px] text-white" title={inv.party_name}>
              {inv.party_name}
            </div>
            <div className="truncate text-[11px] text-zinc-500" title={inv.invited_by_handle ?? undefined}>
              Invited by {inv.invited_by_handle ?? "someone"}
            </div>
          </div>
          <div className="flex shrink-0 gap-2">
            <button type="button" onClick={() => void store().accept(inv.id).catch(ignore)} className="press btn-primary h-8 rounded-lg px-3 text-[12px] font-medium">
              Accept
            </button>
            <button type="button" onClick={() => void store().decline(inv.id).catch(ignore)} className="press btn-quiet h-8 rounded-lg px-3 text-[12px] font-medium">
              Decline
            </button>
          </div>
        </div>
      ))}
    </section>
  );
}

function LoadFailedNote({ error }: { error: string }) {
  return (
    // At the card's top: on a short window a note in the middle of the tall card lies below the fold.
    <div className="flex flex-col items-center gap-1.5 px-8 py-12 text-center" data-testid="parties-load-failed">
      <p className="break-words text-[14px] text-red-300">{"Couldn't load your parties: " + error}</p>
      <p className="text-[13px] text-zinc-500">Torv tries again every few seconds.</p>
    </div>
  );
}

export function PartiesPage({ pollMs = PARTIES_POLL_MS }: { pollMs?: number }) {
  const quillory = useAccounts((s) => s.quillory);
  const signedIn = isSignedIn(quillory);
  const selfId = quillory?.id ?? null;
  const s = useParties();
  const [selectedId, setSelectedId] = useSelection();
  const [logsTarget, setLogsTarget] = useState<{ user_id: string; handle: string } | null>(null);
  const [createOpen, setCreateOpen] = useState(false);
  const [inviteOpen, setInviteOpen] = useState(false);
  useSelfUserIdGlobal(selfId);
  useEvent<PartyRealtimePayload>(EVENTS.partyRealtime, (p) => store().applyRealtimeEvent(p));
  useEffect(() => {
    if (!signedIn) return;
    void store().refresh();
    const timer = setInterval(() => void store().refresh(), pollMs);
    return () => clearInterval(timer);
  }, [signedIn, pollMs]);

  if (!signedIn)
    return (
      <div className="flex h-full items-center justify-center text-[14px] text-zinc-500">
        Sign in to your Quillory account to use Parties.
      </div>
    );

  const detail = selectedId ? (s.detail[selectedId] ?? null) : null;
  const youAreLeader = !!detail && detail.leader_user_id === selfId;
  const confirmThen = (text: string, then: () => void) => {
    if (window.confirm(text)) then();
  };
  // The column fills the window and grows past it with what it holds, so the page scrolls rather than
  // squeeze a card below its content: the start card, or the party card with its chat (its head, three
  // lines and its form; see the chat panel). With a party shown it is also never shorter than these
  // heights, which give the chat room to read (a narrow window stacks the members under the chat).
  return (
    <div className={`flex flex-col gap-4 ${detail ? "min-h-[max(100%,600px)] max-lg:min-h-[max(100%,880px)]" : "min-h-full"}`}>
      <div className="flex items-end justify-between gap-4">
        <PageHeading eyebrow="play together" title="Parties">
          <p className="mt-2 text-[14px] text-zinc-400">Roll an instance out to your friends and launch in lockstep.</p>
        </PageHeading>
        <button type="button" onClick={() => setCreateOpen(true)} className="press btn-primary inline-flex h-8 shrink-0 items-center whitespace-nowrap gap-1.5 rounded-lg px-3 text-[12px] font-medium">
          <Plus size={13} /> New party
        </button>
      </div>
      {s.error && (
        <div role="alert" className="surface-3 flex items-center justify-between rounded-lg px-4 py-2 text-[13px] text-red-400">
          <span className="break-words">{s.error}</span>
          <button type="button" title="Dismiss" onClick={s.clearError}>
            <X size={14} />
          </button>
        </div>
      )}
      <InvitesSection />
      <PartyChips parties={s.parties} loading={s.loading} selectedId={selectedId} onSelect={setSelectedId} />
      <div className="surface-3 flex flex-1 flex-col rounded-xl">
        {detail ? (
          <PartyView
            key={detail.id}
            party={detail}
            youAreLeader={youAreLeader}
            selfUserId={selfId}
            presence={s.presence}
            chat={s.chat}
            chatClearedBy={s.chatClearedBy}
            onDismissChatCleared={s.dismissChatClearedBanner}
            parity={s.parity}
            currentDeployment={s.currentDeployment}
            syncing={s.syncing}
            deploying={s.deploying}
            realtimeStatus={s.realtimeStatus}
            realtimeError={s.realtimeError}
            onSendChat={s.sendChat}
            onClearChat={() => void s.clearChatForEveryone().catch(ignore)}
            onInvite={() => setInviteOpen(true)}
            onDeploy={(kind, id) => s.deploy(detail.id, kind, id)}
            onLaunchLockstep={() => s.launchLockstep()}
            onViewMemberLogs={setLogsTarget}
            onLeave={() =>
              confirmThen("Leave this party?", () => {
                void s.leave(detail.id).catch(ignore);
                setSelectedId(null);
              })
            }
            onDisband={() =>
              confirmThen("Disband this party? All members will be removed. This cannot be undone.", () => {
                void s.disband(detail.id).catch(ignore);
                setSelectedId(null);
              })
            }
            onKick={(userId) =>
              confirmThen("Remove this member from the party?", () => void s.kick(detail.id, userId).catch(ignore))
            }
          />
        ) : !s.loaded && s.loadError !== null ? (
          // Until a list has loaded, the panel says why it is empty and that the poll keeps trying;
          // the banner above can be dismissed, this cannot.
          <LoadFailedNote error={s.loadError} />
        ) : (
          // Only a list that did load can be empty: before that, a failed load shows its error alone.
          !s.loading && s.loaded && s.parties.length === 0 && <StartPartyCard onCreate={() => setCreateOpen(true)} />
        )}
      </div>
      {createOpen && (
        <CreatePartyDialog
          onClose={() => setCreateOpen(false)}
          onCreate={async (name) => {
            const created = await s.create(name);
            setSelectedId(created.id);
            setCreateOpen(false);
          }}
        />
      )}
      {inviteOpen && detail && (
        <InviteToPartyDialog
          existingMemberIds={detail.members.map((m) => m.user_id)}
          onClose={() => setInviteOpen(false)}
          onInvite={async (hit) => {
            await s.invite(detail.id, { inviteeUserId: hit.user_id });
            setInviteOpen(false);
          }}
        />
      )}
      {s.pendingLaunch && detail && (
        <LockstepCountdown partyId={detail.id} launchAtMs={s.pendingLaunch.launch_at_ms} onClear={s.clearPendingLaunch} />
      )}
      {logsTarget && detail && <MemberLogsDialog partyId={detail.id} target={logsTarget} onClose={() => setLogsTarget(null)} />}
    </div>
  );
}
