// The assistant's conversation for the life of the window: messages, the folder the tools may use, the
// tools the player allowed for good, and the turn flow (stream a reply, settle its tool calls, send the
// results back). Nothing of it is stored on disk.
import { create } from "zustand";
import { errorText } from "../../lib/format";
import { OzzleAuthError, streamChat, type WireMessage, type WireToolCall } from "./chatClient";
import { findTool, invokeTool, TOOL_DEFINITIONS } from "./tools";

export type ToolCallStatus =
  | { kind: "pending" }
  | { kind: "executing" }
  | { kind: "completed"; success: boolean; result: string }
  | { kind: "rejected" };

export interface ToolCall {
  id: string;
  index: number;
  name: string;
  arguments: string;
  status: ToolCallStatus;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant" | "tool";
  content: string;
  createdAt: number;
  toolCalls?: ToolCall[];
  toolCallId?: string;
}

export interface AssistantSettings {
  workingDirectory: string | null;
  workingDirectoryLabel: string;
}

export interface AssistantState {
  isOpen: boolean;
  messages: ChatMessage[];
  settings: AssistantSettings;
  sending: boolean;
  error: string | null;
  alwaysAllow: Record<string, true>;
  toggle: () => void;
  close: () => void;
  setWorkingDirectory: (path: string | null, label: string) => void;
  clearMessages: () => void;
  sendMessage: (text: string) => Promise<void>;
  approveToolCall: (callId: string, mode: "once" | "always") => Promise<void>;
  rejectToolCall: (callId: string) => Promise<void>;
  setAlwaysAllow: (toolName: string, allowed: boolean) => void;
}

export const ALL_INSTANCES = "All instances";
export const SIGN_IN_TEXT = "Sign in to Quillory to use Ozzle.";
export const NO_RESPONSE = "(no response)";
export const NO_FOLDER_RESULT = JSON.stringify({ error: "No working directory is set." });
export const REJECTED_RESULT = JSON.stringify({ error: "User rejected this tool call." });

export function newMessageId(now: number = Date.now()): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return now.toString(36) + "-" + tail;
}

// Only read tools can run without asking: a tool that changes files always waits for the player.
const isReadTool = (name: string) => findTool(name)?.category === "read";

const settled = (call: ToolCall) => call.status.kind === "completed" || call.status.kind === "rejected";

/** The conversation as the chat service receives it. */
export function toWireMessages(messages: ChatMessage[]): WireMessage[] {
  const wire: WireMessage[] = [];
  for (const m of messages) {
    if (m.role === "user") wire.push({ role: "user", content: m.content });
    else if (m.role === "tool") wire.push({ role: "tool", tool_call_id: m.toolCallId ?? "", content: m.content });
    else {
      const calls = (m.toolCalls ?? []).filter(settled);
      if (!m.content && calls.length === 0) continue;
      const out: WireMessage = { role: "assistant", content: m.content ? m.content : null };
      if (calls.length > 0) {
        out.tool_calls = calls.map(
          (c): WireToolCall => ({ id: c.id, type: "function", function: { name: c.name, arguments: c.arguments } }),
        );
      }
      wire.push(out);
    }
  }
  return wire;
}

/** Tool-call pieces gathered by index, in ascending index, without those that never got an id or name. */
export function collectToolCalls(
  pieces: Map<number, { id?: string; name?: string; arguments: string }>,
): ToolCall[] {
  return [...pieces.entries()]
    .sort(([a], [b]) => a - b)
    .filter(([, p]) => p.id && p.name)
    .map(([index, p]) => ({ id: p.id!, index, name: p.name!, arguments: p.arguments, status: { kind: "pending" } }));
}

// The abort handle of the stream that runs now; a new turn or Clear aborts it.
let currentStream: AbortController | null = null;

export const useAssistant = create<AssistantState>()((set, get) => {
  const patchMessage = (id: string, patch: (m: ChatMessage) => ChatMessage) =>
    set((s) => ({ messages: s.messages.map((m) => (m.id === id ? patch(m) : m)) }));

  const patchCall = (callId: string, patch: (c: ToolCall) => ToolCall) =>
    set((s) => ({
      messages: s.messages.map((m) =>
        m.toolCalls?.some((c) => c.id === callId)
          ? { ...m, toolCalls: m.toolCalls.map((c) => (c.id === callId ? patch(c) : c)) }
          : m,
      ),
    }));

  const findCall = (callId: string): ToolCall | undefined => {
    for (const m of get().messages) {
      const call = m.toolCalls?.find((c) => c.id === callId);
      if (call) return call;
    }
    return undefined;
  };

  /** Settles a call: its outcome, and the tool message that answers it (unless it is gone meanwhile). */
  const settle = (callId: string, status: ToolCallStatus) => {
    if (!findCall(callId)) return false;
    patchCall(callId, (c) => ({ ...c, status }));
    const content = status.kind === "completed" ? status.result : REJECTED_RESULT;
    set((s) => ({
      messages: [
        ...s.messages,
        { id: newMessageId(), role: "tool", content, createdAt: Date.now(), toolCallId: callId },
      ],
    }));
    return true;
  };

  const continueAfterTools = async () => {
    const last = [...get().messages].reverse().find((m) => m.role === "assistant" && (m.toolCalls?.length ?? 0) > 0);
    if (last && last.toolCalls!.every(settled)) await runAssistantTurn();
  };

  const executeToolCall = async (callId: string) => {
    const call = findCall(callId);
    if (!call || call.status.kind !== "pending") return;
    const folder = get().settings.workingDirectory;
    const tool = findTool(call.name);
    let outcome: ToolCallStatus;
    if (folder === null) {
      outcome = { kind: "completed", success: false, result: NO_FOLDER_RESULT };
    } else if (!tool) {
      outcome = { kind: "completed", success: false, result: JSON.stringify({ error: "Unknown tool: " + call.name }) };
    } else {
      patchCall(callId, (c) => ({ ...c, status: { kind: "executing" } }));
      try {
        const result = await invokeTool(tool, call.arguments, folder);
        outcome = { kind: "completed", success: true, result: JSON.stringify(result ?? null, null, 2) };
      } catch (e) {
        outcome = { kind: "completed", success: false, result: JSON.stringify({ error: errorText(e) }) };
      }
    }
    if (settle(callId, outcome)) await continueAfterTools();
  };

  const runAssistantTurn = async () => {
    const replyId = newMessageId();
    const history = get().messages;
    const allowedAtStart = { ...get().alwaysAllow };
    set((s) => ({
      messages: [...s.messages, { id: replyId, role: "assistant", content: "", createdAt: Date.now(), toolCalls: [] }],
      sending: true,
      error: null,
    }));
    currentStream?.abort();
    const stream = new AbortController();
    currentStream = stream;
    const { workingDirectory, workingDirectoryLabel } = get().settings;
    const pieces = new Map<number, { id?: string; name?: string; arguments: string }>();
    try {
      await streamChat({
        messages: toWireMessages(history),
        context: { workingDirectory, workingDirectoryLabel },
        tools: workingDirectory !== null ? TOOL_DEFINITIONS.map((t) => t.schema) : undefined,
        signal: stream.signal,
        handlers: {
          onTextDelta: (delta) => {
            if (!stream.signal.aborted) patchMessage(replyId, (m) => ({ ...m, content: m.content + delta }));
          },
          onToolCallChunk: (chunk) => {
            const piece = pieces.get(chunk.index) ?? { arguments: "" };
            if (chunk.id !== undefined) piece.id = chunk.id;
            if (chunk.name !== undefined) piece.name = chunk.name;
            if (chunk.arguments_delta !== undefined) piece.arguments += chunk.arguments_delta;
            pieces.set(chunk.index, piece);
          },
          onError: (error) => {
            if (!stream.signal.aborted) set({ error: String(error?.message ?? "") });
          },
        },
      });
    } catch (e) {
      if (stream.signal.aborted) return;
      const reply = get().messages.find((m) => m.id === replyId);
      set((s) => ({
        sending: false,
        error: e instanceof OzzleAuthError ? SIGN_IN_TEXT : errorText(e),
        messages: reply && !reply.content && !reply.toolCalls?.length ? s.messages.filter((m) => m.id !== replyId) : s.messages,
      }));
      return;
    }
    if (stream.signal.aborted) return;
    if (currentStream === stream) currentStream = null;

    const calls = collectToolCalls(pieces);
    if (calls.length === 0) {
      const reply = get().messages.find((m) => m.id === replyId);
      set({ sending: false });
      if (reply && !reply.content && get().error === null) patchMessage(replyId, (m) => ({ ...m, content: NO_RESPONSE }));
      return;
    }
    patchMessage(replyId, (m) => ({ ...m, toolCalls: calls }));
    for (const call of calls) {
      if (allowedAtStart[call.name] && isReadTool(call.name)) await executeToolCall(call.id);
    }
  };

  return {
    isOpen: false,
    messages: [],
    settings: { workingDirectory: null, workingDirectoryLabel: ALL_INSTANCES },
    sending: false,
    error: null,
    alwaysAllow: {},
    toggle: () => set((s) => ({ isOpen: !s.isOpen })),
    close: () => set({ isOpen: false }),
    setWorkingDirectory: (path, label) => set({ settings: { workingDirectory: path, workingDirectoryLabel: label } }),
    clearMessages() {
      currentStream?.abort();
      currentStream = null;
      set({ messages: [], sending: false, error: null });
    },
    async sendMessage(text) {
      const trimmed = text.trim();
      if (!trimmed || get().sending) return;
      set((s) => ({
        messages: [...s.messages, { id: newMessageId(), role: "user", content: trimmed, createdAt: Date.now() }],
        sending: true,
        error: null,
      }));
      await runAssistantTurn();
    },
    async approveToolCall(callId, mode) {
      const call = findCall(callId);
      if (!call || call.status.kind !== "pending") return;
      if (mode === "always" && isReadTool(call.name)) set((s) => ({ alwaysAllow: { ...s.alwaysAllow, [call.name]: true } }));
      await executeToolCall(callId);
    },
    async rejectToolCall(callId) {
      const call = findCall(callId);
      if (!call || call.status.kind !== "pending") return;
      if (settle(callId, { kind: "rejected" })) await continueAfterTools();
    },
    setAlwaysAllow(toolName, allowed) {
      set((s) => {
        const next = { ...s.alwaysAllow };
        if (allowed && isReadTool(toolName)) next[toolName] = true;
        else delete next[toolName];
        return { alwaysAllow: next };
      });
    },
  };
});
