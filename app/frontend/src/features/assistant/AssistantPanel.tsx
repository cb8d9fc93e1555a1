// The assistant's side panel: header, conversation with its tool cards, folder strip and input.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Check, ChevronDown, ChevronRight, SendHorizontal, ShieldCheck, Trash2, Wrench, X } from "lucide-react";
import { listProfiles } from "../../lib/api";
import { Spinner } from "../../components/ui";
import { ChatMarkdown } from "./ChatMarkdown";
import { OzzleMark } from "./OzzleMark";
import { ScopePicker, ToolPermissionsMenu, type ScopeProfile } from "./popovers";
import { useAssistant, type ChatMessage, type ToolCall } from "./store";
import { findTool } from "./tools";

export const INPUT_MAX_HEIGHT = 240;
export const FOCUS_DELAY_MS = 60;

/** A call's arguments as shown on its card: pretty JSON, "{}" when blank, the raw text otherwise. */
export function formatArguments(text: string): string {
  if (text.trim() === "") return "{}";
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

type Row =
  | { kind: "user"; message: ChatMessage }
  | { kind: "assistant"; message: ChatMessage }
  | { kind: "tool"; call: ToolCall; result: string | undefined };

/** The conversation as drawn: tool messages show inside the card of the call they answer. */
export function conversationRows(messages: ChatMessage[]): Row[] {
  const results = new Map<string, string>();
  for (const m of messages) if (m.role === "tool" && m.toolCallId) results.set(m.toolCallId, m.content);
  const rows: Row[] = [];
  for (const m of messages) {
    if (m.role === "user") rows.push({ kind: "user", message: m });
    else if (m.role === "assistant") {
      if (m.content) rows.push({ kind: "assistant", message: m });
      for (const call of m.toolCalls ?? []) rows.push({ kind: "tool", call, result: results.get(call.id) });
    }
  }
  return rows;
}

const BADGES: Record<string, { text: string; tint: string }> = {
  pending: { text: "Awaiting approval", tint: "border-amber-400/30 bg-amber-400/10 text-amber-300" },
  executing: { text: "Running", tint: "border-torv-400/30 bg-torv-500/15 text-torv-200" },
  success: { text: "Completed", tint: "border-emerald-400/30 bg-emerald-400/10 text-emerald-300" },
  failure: { text: "Failed", tint: "border-red-400/30 bg-red-500/10 text-red-300" },
  rejected: { text: "Rejected", tint: "border-white/10 bg-white/[0.04] text-neutral-400" },
};

function badgeOf(call: ToolCall) {
  if (call.status.kind === "completed") return BADGES[call.status.success ? "success" : "failure"];
  return BADGES[call.status.kind];
}

export function ToolCallCard({ call, result }: { call: ToolCall; result: string | undefined }) {
  const [argsOpen, setArgsOpen] = useState(false);
  const [resultOpen, setResultOpen] = useState(false);
  const approve = useAssistant((s) => s.approveToolCall);
  const reject = useAssistant((s) => s.rejectToolCall);
  const tool = findTool(call.name);
  const badge = badgeOf(call);
  const status = call.status;

  return (
    <div
      className="surface-2 rounded-2xl rounded-bl-md p-3 text-[12px]"
      data-testid="tool-card"
      data-call={call.id}
      data-status={status.kind}
    >
      <div className="flex items-center gap-2">
        <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-md bg-torv-500/15 text-torv-300">
          <Wrench size={12} aria-hidden="true" />
        </span>
        <span className="truncate text-neutral-100" title={tool?.displayName ?? call.name}>
          {tool?.displayName ?? call.name}
        </span>
        <span className="qy-mono truncate text-[10.5px] text-neutral-500" title={call.name}>
          {call.name}
        </span>
        <span
          className={`qy-mono ml-auto shrink-0 rounded border px-1.5 py-0.5 text-[10px] uppercase ${badge.tint}`}
          data-testid="tool-badge"
        >
          {badge.text}
        </span>
      </div>

      <button
        type="button"
        onClick={() => setArgsOpen(!argsOpen)}
        className="mt-2 flex w-fit items-center gap-1 text-[11.5px] text-neutral-400 hover:text-neutral-200"
      >
        {argsOpen ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
        Arguments
      </button>
      {argsOpen && (
        <pre className="qy-mono mt-1 overflow-x-auto rounded-lg bg-black/40 p-2 text-[11px] text-neutral-300">
          {formatArguments(call.arguments)}
        </pre>
      )}

      {status.kind === "pending" && (
        <div className="mt-2.5 flex flex-wrap gap-1.5">
          <button
            type="button"
            onClick={() => void approve(call.id, "once")}
            className="btn-primary press inline-flex items-center gap-1 rounded-md px-2.5 py-1 text-[11.5px]"
          >
            <Check size={12} aria-hidden="true" />
            Approve
          </button>
          {tool?.category === "read" && (
            <button
              type="button"
              title="Auto-approve this tool from now on"
              onClick={() => void approve(call.id, "always")}
              className="press inline-flex items-center gap-1 rounded-md border border-emerald-400/30 bg-emerald-400/10 px-2.5 py-1 text-[11.5px] text-emerald-300"
            >
              <ShieldCheck size={12} aria-hidden="true" />
              Always allow
            </button>
          )}
          <button
            type="button"
            onClick={() => void reject(call.id)}
            className="btn-quiet press inline-flex items-center gap-1 rounded-md px-2.5 py-1 text-[11.5px]"
          >
            <X size={12} aria-hidden="true" />
            Reject
          </button>
        </div>
      )}
      {status.kind === "executing" && (
        <div className="mt-2.5 flex items-center gap-1.5 text-torv-200">
          <Spinner size={12} />
          Running…
        </div>
      )}
      {status.kind === "completed" && result !== undefined && (
        <>
          <button
            type="button"
            onClick={() => setResultOpen(!resultOpen)}
            className="mt-2 flex w-fit items-center gap-1 text-[11.5px] text-neutral-400 hover:text-neutral-200"
          >
            {resultOpen ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
            {status.success ? "Result" : "Error"}
          </button>
          {resultOpen && (
            <pre
              className="qy-mono mt-1 max-h-64 overflow-auto whitespace-pre-wrap rounded-lg bg-black/40 p-2 text-[11px] text-neutral-300"
              data-testid="tool-result"
            >
              {result}
            </pre>
          )}
        </>
      )}
    </div>
  );
}

function TypingBubble() {
  return (
    <div className="flex w-fit items-center gap-1 rounded-2xl rounded-bl-md bg-[#121212] px-3 py-3" data-testid="typing">
      {[0, 150, 300].map((delay) => (
        <span
          key={delay}
          className="ozzle-typing-dot h-1.5 w-1.5 rounded-full bg-torv-300"
          style={{ animationDelay: `${delay}ms` }}
        />
      ))}
    </div>
  );
}

function Welcome() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-center" data-testid="ozzle-welcome">
      <div className="flex h-14 w-14 items-center justify-center rounded-2xl bg-torv-500/15">
        <OzzleMark size={36} shuttle />
      </div>
      <div className="text-[15px] font-semibold text-white">{"Hey, I'm Ozzle."}</div>
      <p className="max-w-[260px] text-[12.5px] text-neutral-400">
        I can help you configure servers, inspect mod files on disk, and walk through testing your generated mods.
      </p>
    </div>
  );
}

export function AssistantPanel() {
  const messages = useAssistant((s) => s.messages);
  const sending = useAssistant((s) => s.sending);
  const error = useAssistant((s) => s.error);
  const isOpen = useAssistant((s) => s.isOpen);
  const sendMessage = useAssistant((s) => s.sendMessage);
  const clearMessages = useAssistant((s) => s.clearMessages);
  const [input, setInput] = useState("");
  const [profiles, setProfiles] = useState<ScopeProfile[]>([]);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const endRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    let gone = false;
    const focus = setTimeout(() => inputRef.current?.focus(), FOCUS_DELAY_MS);
    listProfiles().then(
      (list) => {
        if (!gone) setProfiles((list ?? []) as ScopeProfile[]);
      },
      () => {
        if (!gone) setProfiles([]);
      },
    );
    return () => {
      gone = true;
      clearTimeout(focus);
    };
  }, [isOpen]);

  useEffect(() => {
    endRef.current?.scrollIntoView({ behavior: "smooth", block: "end" });
  }, [messages, sending]);

  const resize = () => {
    const box = inputRef.current;
    if (!box) return;
    box.style.height = "auto";
    box.style.height = Math.min(box.scrollHeight, INPUT_MAX_HEIGHT) + "px";
  };
  useEffect(resize, [input]);

  const send = () => {
    const text = input.trim();
    if (!text || sending) return;
    setInput("");
    void sendMessage(text);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };

  const rows = conversationRows(messages);

  return (
    <aside
      aria-label="Ozzle assistant"
      className="surface-3 ozzle-panel-in fixed bottom-0 right-0 top-0 z-30 flex w-[380px] flex-col rounded-l-2xl"
    >
      <header className="flex h-14 shrink-0 items-center gap-2 border-b border-white/[0.06] px-4" data-torv-drag-region>
        <span className="flex h-7 w-7 items-center justify-center rounded-lg bg-torv-500/15">
          <OzzleMark size={18} />
        </span>
        <span className="text-[14px] font-semibold text-white">Ozzle</span>
        <div className="ml-auto flex items-center gap-1">
          <ToolPermissionsMenu />
          <button
            type="button"
            title="Clear conversation"
            aria-label="Clear"
            disabled={messages.length === 0}
            onClick={clearMessages}
            className="press inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-[12px] text-neutral-400 hover:text-white"
          >
            <Trash2 size={13} aria-hidden="true" />
            Clear
          </button>
        </div>
      </header>

      <div className="min-h-0 flex-1 overflow-y-auto px-4 py-4" data-testid="ozzle-conversation">
        {messages.length === 0 ? (
          <Welcome />
        ) : (
          <div className="flex flex-col gap-3">
            {rows.map((row) =>
              row.kind === "tool" ? (
                <ToolCallCard key={"call-" + row.call.id} call={row.call} result={row.result} />
              ) : row.kind === "user" ? (
                <div
                  key={row.message.id}
                  className="ml-auto max-w-[85%] rounded-2xl rounded-br-md bg-gradient-to-b from-torv-500 to-torv-600/90 px-3.5 py-2 text-[14px] text-white shadow-glow-torv-soft [overflow-wrap:anywhere]"
                  data-testid="user-bubble"
                >
                  {row.message.content.replace(/\n/g, " ")}
                </div>
              ) : (
                <div
                  key={row.message.id}
                  className="max-w-[85%] rounded-2xl rounded-bl-md bg-[#121212] px-3.5 py-2 text-[14px] text-neutral-200"
                  data-testid="assistant-bubble"
                >
                  <ChatMarkdown text={row.message.content} />
                </div>
              ),
            )}
            {sending && <TypingBubble />}
          </div>
        )}
        {error && (
          <div
            role="alert"
            className="mt-3 rounded-lg border border-red-400/30 bg-red-500/[0.08] px-3 py-2 text-[12px] text-[#fca5a5]"
            data-testid="ozzle-error"
          >
            {error}
          </div>
        )}
        <div ref={endRef} />
      </div>

      <ScopePicker profiles={profiles} />

      <div className="shrink-0 px-3 pb-3">
        <div className="flex items-end gap-2 rounded-xl border border-white/[0.08] bg-[#0d0d0d] px-3 py-2">
          <textarea
            ref={inputRef}
            rows={1}
            value={input}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={onKeyDown}
            placeholder="Ask Ozzle to configure a server, inspect files, debug a mod…"
            className="min-w-0 flex-1 resize-none bg-transparent text-[13px] text-neutral-100 outline-none placeholder:text-neutral-600"
            style={{ maxHeight: INPUT_MAX_HEIGHT }}
          />
          <button
            type="button"
            aria-label="Send message"
            disabled={input.trim() === "" || sending}
            onClick={send}
            className="btn-primary press flex h-7 w-7 shrink-0 items-center justify-center rounded-lg"
          >
            {sending ? <Spinner size={13} /> : <SendHorizontal size={13} aria-hidden="true" />}
          </button>
        </div>
        <p className="mt-1.5 text-[10px] text-neutral-500">Enter to send · Shift + Enter for new line</p>
      </div>
    </aside>
  );
}
