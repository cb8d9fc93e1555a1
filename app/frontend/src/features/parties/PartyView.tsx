// The selected party: header with its actions, the deployment and chat column, and the members aside.
import { useState } from "react";
import { ChevronRight, LogOut, Trash2, UserPlus } from "lucide-react";
import type { ChatMessage, ParityEntry, PartyDeployment, PartyDetail, PresenceEntry } from "./types";
import type { RealtimeStatus } from "./store";
import { DeploymentPanel } from "./deployment";
import { PartyChatPanel } from "./chat";
import { PartyMemberRow, RealtimeStatusLabel } from "./members";

export interface PartyViewProps {
  party: PartyDetail;
  youAreLeader: boolean;
  selfUserId: string | null;
  presence: Record<string, PresenceEntry>;
  chat: ChatMessage[];
  chatClearedBy: { handle: string; at: string } | null;
  onDismissChatCleared: () => void;
  parity: Record<string, ParityEntry>;
  currentDeployment: PartyDeployment | null;
  syncing: boolean;
  deploying: boolean;
  realtimeStatus: RealtimeStatus;
  realtimeError: string | null;
  onSendChat: (text: string) => Promise<void>;
  onClearChat: () => void;
  onInvite: () => void;
  onDeploy: (kind: string, id: string) => Promise<void>;
  onLaunchLockstep: () => Promise<void>;
  onViewMemberLogs: (target: { user_id: string; handle: string }) => void;
  onLeave: () => void;
  onDisband: () => void;
  onKick: (userId: string) => void;
}

export function onlineCount(party: PartyDetail, presence: Record<string, PresenceEntry>): number {
  return party.members.filter((m) => presence[m.user_id]?.online).length;
}

export function PartyView(props: PartyViewProps) {
  const { party, youAreLeader, selfUserId, presence, parity } = props;
  const [membersOpen, setMembersOpen] = useState(true);
  const online = onlineCount(party, presence);
  return (
    <div className="flex flex-1 flex-col gap-4 p-5" data-testid="party-view">
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h2 className="truncate text-[20px] font-semibold text-white" title={party.name}>
            {party.name}
          </h2>
          <div className="text-[12px] text-zinc-400" data-testid="party-online">
            {online}/{party.member_count} online · <RealtimeStatusLabel status={props.realtimeStatus} error={props.realtimeError} />
          </div>
        </div>
        <div className="flex gap-2">
          {youAreLeader ? (
            <>
              <button type="button" onClick={props.onInvite} className="press btn-primary inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium">
                <UserPlus size={13} /> Invite
              </button>
              <button type="button" onClick={props.onDisband} className="press btn-danger inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium">
                <Trash2 size={13} /> Disband
              </button>
            </>
          ) : (
            <button type="button" onClick={props.onLeave} className="press btn-quiet inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[12px] font-medium">
              <LogOut size={13} /> Leave
            </button>
          )}
        </div>
      </div>
      {/* A narrow window has no room for a second column: the members go under the chat. */}
      <div className="flex flex-1 gap-4 max-lg:flex-col">
        <div className="flex min-w-0 flex-1 flex-col gap-4">
          <DeploymentPanel
            youAreLeader={youAreLeader}
            deployment={props.currentDeployment}
            members={party.members}
            parity={parity}
            syncing={props.syncing}
            deploying={props.deploying}
            realtimeConnected={props.realtimeStatus === "connected"}
            selfUserId={selfUserId}
            onDeploy={props.onDeploy}
            onLaunchLockstep={props.onLaunchLockstep}
          />
          <PartyChatPanel
            chat={props.chat}
            presence={presence}
            chatClearedBy={props.chatClearedBy}
            onDismissChatCleared={props.onDismissChatCleared}
            selfUserId={selfUserId}
            memberCount={party.member_count}
            membersOpen={membersOpen}
            disabled={props.realtimeStatus !== "connected"}
            onSend={props.onSendChat}
            onClear={props.onClearChat}
            onToggleMembers={() => setMembersOpen(true)}
          />
        </div>
        {membersOpen && (
          <aside className="flex w-[240px] shrink-0 flex-col max-lg:max-h-[200px] max-lg:w-auto" aria-label="Members">
            <div className="flex items-center justify-between">
              <span className="qy-mono text-[11px] uppercase tracking-wider text-zinc-400">
                Members ({online}/{party.member_count})
              </span>
              <button type="button" title="Hide members" onClick={() => setMembersOpen(false)} className="text-zinc-400 hover:text-white">
                <ChevronRight size={14} />
              </button>
            </div>
            <div className="mt-2 min-h-0 flex-1 overflow-y-auto lg:basis-0">
              {party.members.map((m) => {
                const isSelf = m.user_id === selfUserId;
                return (
                  <PartyMemberRow
                    key={m.user_id}
                    member={m}
                    presence={presence[m.user_id]}
                    isSelf={isSelf}
                    online={!!presence[m.user_id]?.online}
                    parity={parity[m.user_id]}
                    canKick={youAreLeader && m.role !== "LEADER" && !isSelf}
                    onKick={() => props.onKick(m.user_id)}
                    onViewLogs={isSelf ? undefined : () => props.onViewMemberLogs({ user_id: m.user_id, handle: m.handle })}
                  />
                );
              })}
            </div>
          </aside>
        )}
      </div>
    </div>
  );
}
