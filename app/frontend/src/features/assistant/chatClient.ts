// The client of Buildloft's chat endpoint: one POST of the whole conversation, the reply read as
// server-sent events. The page calls the service itself (the app's scheme is a secure, CORS-enabled
// origin); the core only hands it the address and the player's token.
import { getAppConfig } from "../../lib/api";
import { getQuilloryAccessToken } from "./api";
import { errorText } from "../../lib/format";
import type { ToolSchema } from "./tools";

export const CHAT_PATH = "/api/torv/chat";

export class OzzleAuthError extends Error {
  constructor(message = "Not signed in to Quillory") {
    super(message);
    this.name = "OzzleAuthError";
  }
}

export class OzzleRequestError extends Error {
  readonly code: string;
  readonly status: number;
  constructor(code: string, status: number, message: string) {
    super(message);
    this.name = "OzzleRequestError";
    this.code = code;
    this.status = status;
  }
}

export interface WireToolCall {
  id: string;
  type: "function";
  function: { name: string; arguments: string };
}

export type WireMessage =
  | { role: "user"; content: string }
  | { role: "tool"; tool_call_id: string; content: string }
  | { role: "assistant"; content: string | null; tool_calls?: WireToolCall[] };

export interface ChatContext {
  workingDirectory: string | null;
  workingDirectoryLabel: string;
}

export interface ToolCallChunk {
  index: number;
  id?: string;
  name?: string;
  arguments_delta?: string;
}

export interface ChatHandlers {
  onTextDelta?: (delta: string) => void;
  onToolCallChunk?: (chunk: ToolCallChunk) => void;
  onDone?: (finishReason: unknown) => void;
  onError?: (error: { message?: string }) => void;
}

export interface StreamChatRequest {
  messages: WireMessage[];
  context: ChatContext;
  tools?: ToolSchema[];
  handlers: ChatHandlers;
  signal?: AbortSignal;
}

/** Handles one data payload; true when it was "[DONE]". */
function handleData(data: string, handlers: ChatHandlers): boolean {
  if (data === "") return false;
  if (data === "[DONE]") return true;
  let message: Record<string, unknown>;
  try {
    const value = JSON.parse(data);
    if (value === null || typeof value !== "object") return false;
    message = value as Record<string, unknown>;
  } catch {
    return false;
  }
  switch (message.type) {
    case "text":
      if (typeof message.delta === "string") handlers.onTextDelta?.(message.delta);
      break;
    case "tool_call":
      if (typeof message.index === "number") {
        handlers.onToolCallChunk?.({
          index: message.index,
          id: typeof message.id === "string" ? message.id : undefined,
          name: typeof message.name === "string" ? message.name : undefined,
          arguments_delta: typeof message.arguments_delta === "string" ? message.arguments_delta : undefined,
        });
      }
      break;
    case "done":
      handlers.onDone?.(message.finish_reason);
      break;
    case "error":
      handlers.onError?.((message.error ?? {}) as { message?: string });
      break;
  }
  return false;
}

/**
 * Handles the complete events in `buffer` (each ended by a blank line) and returns what is left over,
 * or null once "[DONE]" was seen.
 */
export function consumeEvents(buffer: string, handlers: ChatHandlers): string | null {
  let rest = buffer;
  for (let end = rest.indexOf("\n\n"); end >= 0; end = rest.indexOf("\n\n")) {
    const block = rest.slice(0, end);
    rest = rest.slice(end + 2);
    for (const line of block.split("\n")) {
      if (!line.startsWith("data:")) continue;
      if (handleData(line.slice(5).trim(), handlers)) return null;
    }
  }
  return rest;
}

async function failure(res: Response): Promise<Error> {
  let body: Record<string, unknown> = {};
  try {
    const parsed = await res.json();
    if (parsed && typeof parsed === "object") body = parsed as Record<string, unknown>;
  } catch {
    // The body is optional.
  }
  if (res.status === 401) return new OzzleAuthError();
  const code = typeof body.error === "string" ? body.error : "http_" + res.status;
  const message =
    typeof body.error_description === "string" ? body.error_description : "Request failed: " + res.status;
  return new OzzleRequestError(code, res.status, message);
}

/** One request: returns when the reply is complete ("[DONE]" or the end of the stream). */
export async function streamChat({ messages, context, tools, handlers, signal }: StreamChatRequest): Promise<void> {
  let config, token;
  try {
    [config, token] = await Promise.all([getAppConfig(), getQuilloryAccessToken()]);
  } catch (e) {
    throw new Error(errorText(e), { cause: e });
  }
  if (!token) throw new OzzleAuthError();
  const body: Record<string, unknown> = { messages, context };
  if (tools) body.tools = tools;
  const res = await fetch(config.buildloft_url + CHAT_PATH, {
    method: "POST",
    headers: {
      Authorization: "Bearer " + token,
      "Content-Type": "application/json",
      Accept: "text/event-stream",
    },
    body: JSON.stringify(body),
    signal,
  });
  if (!res.ok || !res.body) throw await failure(res);

  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  let done = false;
  try {
    for (;;) {
      const { value, done: ended } = await reader.read();
      if (ended) break;
      const rest = consumeEvents(buffer + decoder.decode(value, { stream: true }), handlers);
      if (rest === null) {
        done = true;
        return;
      }
      buffer = rest;
    }
  } finally {
    if (!done) reader.cancel().catch(() => undefined);
  }
}
