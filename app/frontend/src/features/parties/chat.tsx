// The party chat and a member's live log, both fed by the realtime connection.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Eraser, Send, Users, X } from "lucide-react";
import { fetchPartyMemberLogs, subscribePartyLogs, unsubscribePartyLogs } from "./api";
import { EVENTS } from "../../lib/events";
import { listenWhile } from "../../lib/ipc";
import type { ChatMessage, PresenceEntry } from "./types";
import { Spinner, Dialog } from "../../components/ui";
import { HandleInText, HandleText, MemberAvatar } from "./members";
import { groupsWithPrev } from "./partyRules";

export const CHAT_BANNER_MS = 6000;
export const LOG_LIMIT = 5000;
export const LOG_HISTORY = 1000;

/** Keeps a scrolling box pinned to its bottom while the reader is within `slack` pixels of it. */
function useFollowBottom(dep: unknown, slack: number) {
  const ref = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && atBottom.current) el.scrollTop = el.scrollHeight;
  }, [dep]);
  const onScroll = () => {
    const el = ref.current;
    if (el) atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= slack;
  };
  return { ref, onScroll };
}

export function ChatMessageRow({
  message,
  isSelf,
  groupWithPrev,
  mcUuid,
  mcUsername,
}: {
  message: ChatMessage;
  isSelf: boolean;
  groupWithPrev: boolean;
  mcUuid?: string | null;
  mcUsername?: string | null;
}) {
  const time = new Date(message.sent_at).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  return (
    <div data-chat-row={message.id} data-grouped={groupWithPrev} className={`flex gap-2 ${groupWithPrev ? "-mt-2" : ""}`}>
      <div className="w-8 shrink-0">
        {!groupWithPrev && (
          <MemberAvatar handle={message.handle} online isLeader={false} mcUuid={mcUuid} mcUsername={mcUsername} />
        )}
      </div>
      <div className="min-w-0 flex-1">
        {!groupWithPrev && (
          <div className="flex items-baseline gap-2 text-[12px]">
            <span className="min-w-0 font-semibold">
              <HandleText handle={message.handle} baseClass={isSelf ? "text-torv-200" : "text-zinc-200"} />
            </span>
            <span className="shrink-0 text-[10px] text-zinc-500">{time}</span>
          </div>
        )}
        <div className="whitespace-pre-wrap break-words text-[13px] text-zinc-100">{message.body}</div>
      </div>
    </div>
  );
}

export interface PartyChatPanelProps {
  chat: ChatMessage[];
  presence: Record<string, PresenceEntry>;
  chatClearedBy: { handle: string; at: string } | null;
  onDismissChatCleared: () => void;
  selfUserId: string | null;
  memberCount: number;
  membersOpen: boolean;
  disabled: boolean;
  onSend: (text: string) => Promise<void>;
  onClear: () => void;
  onToggleMembers: () => void;
}

export function PartyChatPanel(props: PartyChatPanelProps) {
  const { chat, presence, chatClearedBy, onDismissChatCleared, disabled } = props;
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const list = useFollowBottom(chat, 64);
  const dismiss = useRef(onDismissChatCleared);
  useEffect(() => {
    dismiss.current = onDismissChatCleared;
  });
  useEffect(() => {
    if (!chatClearedBy) return;
    const timer = setTimeout(() => dismiss.current(), CHAT_BANNER_MS);
    return () => clearTimeout(timer);
  }, [chatClearedBy]);
  const send = async () => {
    const body = text.trim();
    if (!body || sending) return;
    setSending(true);
    try {
      await props.onSend(body);
      setText("");
    } catch {
      // The store holds the failure; the typed text stays for another try.
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="flex flex-1 flex-col rounded-xl border border-white/[0.06]" data-testid="party-chat">
      <div className="flex items-center justify-between border-b border-white/[0.06] px-3 py-2">
        <span className="qy-mono text-[11px] uppercase tracking-wider text-zinc-400">Party chat</span>
        <div className="flex items-center gap-2">
          <button
            type="button"
            title="Clear chat for everyone"
            className="text-zinc-400 hover:text-white"
            onClick={() => {
              if (window.confirm("Clear chat for the entire party? This wipes the history for everyone, not just you.")) props.onClear();
            }}
          >
            <Eraser size={13} />
          </button>
          {!props.membersOpen && (
            <button type="button" title="Show members" onClick={props.onToggleMembers} className="flex items-center gap-1 text-[11px] text-zinc-400">
              <Users size={13} /> {props.memberCount}
            </button>
          )}
        </div>
      </div>
      {chatClearedBy && (
        <div className="flex items-center justify-between bg-amber-500/10 px-3 py-1.5 text-[12px] text-amber-200">
          <span className="min-w-0">
            <HandleInText handle={chatClearedBy.handle} className="font-semibold" /> cleared the chat for everyone.
          </span>
          <button type="button" title="Dismiss" onClick={onDismissChatCleared}>
            <X size={12} />
          </button>
        </div>
      )}
      {/* Never squeezed below three lines of messages: the page scrolls instead. Its basis is nothing,
          so a long history scrolls here rather than make the page as tall as all of it. */}
      <div
        ref={list.ref}
        onScroll={list.onScroll}
        // A stop for the keyboard, which can then scroll it.
        tabIndex={0}
        aria-label="Party chat"
        className="flex min-h-[84px] flex-1 basis-0 flex-col gap-4 overflow-y-auto p-3"
        data-testid="chat-list"
      >
        {chat.length === 0 ? (
          <div className="m-auto text-[13px] text-zinc-500">Say hi to your party.</div>
        ) : (
          chat.map((m, i) => (
            <ChatMessageRow
              key={m.id}
              message={m}
              isSelf={m.user_id === props.selfUserId}
              groupWithPrev={groupsWithPrev(chat[i - 1], m)}
              mcUuid={presence[m.user_id]?.mc_uuid}
              mcUsername={presence[m.user_id]?.mc_username}
            />
          ))
        )}
      </div>
      <form
        className="flex gap-2 border-t border-white/[0.06] p-2"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <input
          value={text}
          maxLength={2000}
          disabled={disabled}
          placeholder={disabled ? "Connecting…" : "Message your party"}
          onChange={(e) => setText(e.target.value)}
          className="h-9 flex-1 rounded-lg border border-white/10 bg-black/30 px-3 text-[13px] text-white"
        />
        <button type="submit" title="Send" disabled={disabled || !text.trim() || sending} className="press btn-primary h-9 w-9 rounded-lg">
          {sending ? <Spinner size={13} className="mx-auto" /> : <Send size={13} className="mx-auto" />}
        </button>
      </form>
    </div>
  );
}

interface LogLine {
  id: number;
  body: string;
}

export function MemberLogsDialog({
  partyId,
  target,
  onClose,
}: {
  partyId: string;
  target: { user_id: string; handle: string };
  onClose: () => void;
}) {
  const [lines, setLines] = useState<LogLine[]>([]);
  const [loading, setLoading] = useState(true);
  const view = useFollowBottom(lines, 120);
  const userId = target.user_id;
  useEffect(() => {
    let gone = false;
    let nextId = -1;
    let pending: LogLine[] = [];
    let frame: number | null = null;
    setLines([]);
    setLoading(true);
    Promise.all([fetchPartyMemberLogs(partyId, userId, LOG_HISTORY), subscribePartyLogs(userId)]).then(
      ([history]) => {
        if (gone) return;
        const list = Array.isArray(history) ? (history as { id: number; body: string }[]) : [];
        setLines(list.map((l) => ({ id: l.id, body: l.body })));
        setLoading(false);
      },
      () => {
        if (!gone) setLoading(false);
      },
    );
    // A game can print hundreds of lines at once: gather them and draw once per frame.
    const flush = () => {
      frame = null;
      const batch = pending;
      pending = [];
      setLines((cur) => [...cur, ...batch].slice(-LOG_LIMIT));
    };
    const stopListening = listenWhile<Record<string, unknown>>(EVENTS.partyRealtime, (p) => {
      if (p.type !== "log_chunk_broadcast" || p.user_id !== userId || !Array.isArray(p.lines)) return;
      for (const body of p.lines) pending.push({ id: nextId--, body: String(body) });
      if (frame === null) frame = requestAnimationFrame(flush);
    });
    return () => {
      gone = true;
      if (frame !== null) cancelAnimationFrame(frame);
      stopListening();
      unsubscribePartyLogs(userId).catch(() => undefined);
    };
  }, [partyId, userId]);
  const count = `${lines.length} line${lines.length === 1 ? "" : "s"}`;
  return (
    <Dialog label={`${target.handle}'s logs`} onEscape={onClose} className="surface-3 flex h-[80vh] w-full max-w-[768px] flex-col rounded-2xl p-4">
      <div className="flex items-start justify-between">
        <div className="min-w-0">
          <div className="text-[15px] font-semibold text-white">
            <HandleInText handle={target.handle} />
            's logs
          </div>
          <div className="text-[11px] text-zinc-500" data-testid="log-count">
            Live tail · {count}
            {loading ? " (loading…)" : ""}
          </div>
        </div>
        <button type="button" title="Close" onClick={onClose} className="text-zinc-400 hover:text-white">
          <X size={16} />
        </button>
      </div>
      <div
        ref={view.ref}
        onScroll={view.onScroll}
        // A stop for the keyboard, which can then scroll it.
        tabIndex={0}
        aria-label="Live tail"
        className="mt-3 min-h-0 flex-1 overflow-y-auto rounded-lg bg-black/40 p-3 font-mono text-[11px] text-zinc-200"
        data-testid="member-log"
      >
        {!loading && lines.length === 0 ? (
          <div className="text-zinc-500">
            No logs yet. They'll appear here while <HandleInText handle={target.handle} /> is running a Minecraft session.
          </div>
        ) : (
          lines.map((l) => (
            <div key={l.id} className="whitespace-pre-wrap break-words">
              {l.body}
            </div>
          ))
        )}
      </div>
    </Dialog>
  );
}
