// The assistant's engine without a page: reading the event stream, mapping tool calls onto commands,
// and the store's turn rules, against a recording bridge and a scripted fetch.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RecordingBridge } from "./recording-bridge";
import { consumeEvents, type ChatHandlers } from "../../src/features/assistant/chatClient";
import { findTool, invokeTool } from "../../src/features/assistant/tools";
import { useAssistant } from "../../src/features/assistant/store";

let bridge: RecordingBridge;
const initial = useAssistant.getState();

/** A fetch answering each call with the next scripted response. */
function scriptFetch(responses: (() => Response)[]) {
  const bodies: unknown[] = [];
  const fn = vi.fn(async (_url: string, init: RequestInit) => {
    bodies.push(JSON.parse(String(init.body)));
    const next = responses.shift();
    if (!next) throw new Error("no scripted response");
    return next();
  });
  vi.stubGlobal("fetch", fn);
  return bodies;
}

const stream = (text: string) => () =>
  new Response(text, { status: 200, headers: { "content-type": "text/event-stream" } });
const event = (value: unknown) => `data: ${JSON.stringify(value)}\n\n`;

beforeEach(() => {
  bridge = new RecordingBridge().install();
  bridge.answers.set("get_app_config", { result: { buildloft_url: "http://chat.test", dev_mode: false, version: "1" } });
  bridge.answers.set("get_quillory_access_token", { result: "tok" });
  useAssistant.setState(initial, true);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("event stream", () => {
  it("handles each data line of an event, skips blanks and junk, and keeps an unfinished event", () => {
    const seen: string[] = [];
    const handlers: ChatHandlers = {
      onTextDelta: (d) => seen.push("text:" + d),
      onToolCallChunk: (c) => seen.push(`call:${c.index}:${c.id ?? ""}:${c.arguments_delta ?? ""}`),
      onError: (e) => seen.push("error:" + e.message),
      onDone: (r) => seen.push("done:" + String(r)),
    };
    const rest = consumeEvents(
      'data: {"type":"text","delta":"a"}\ndata: {"type":"text","delta":"b"}\nid: 7\n\n' +
        "data:   \n\n" +
        "data: {broken\n\n" +
        'data: {"type":"other"}\n\n' +
        'data: {"type":"tool_call","index":1,"id":"x","arguments_delta":"{"}\n\n' +
        'data: {"type":"error","error":{"message":"slow"}}\n\n' +
        'data: {"type":"done","finish_reason":"stop"}\n\n' +
        'data: {"type":"text","delta":"later"}',
      handlers,
    );
    expect(seen).toEqual(["text:a", "text:b", "call:1:x:{", "error:slow", "done:stop"]);
    expect(rest).toBe('data: {"type":"text","delta":"later"}');
    expect(consumeEvents("data: [DONE]\n\n" + 'data: {"type":"text","delta":"after"}\n\n', handlers)).toBeNull();
    expect(seen).not.toContain("text:after");
  });
});

describe("tool arguments", () => {
  it.each([
    ["read_file", "", "Missing or non-string argument: path"],
    ["read_file", "   ", "Missing or non-string argument: path"],
    ["read_file", '{"path": 3}', "Missing or non-string argument: path"],
    ["edit_file", '{"path":"a","old_str":"x"}', "Missing or non-string argument: new_str"],
  ])("%s with %j fails with %s", async (name, args, text) => {
    await expect(invokeTool(findTool(name)!, args, "/w")).rejects.toBe(text);
    expect(bridge.calls.filter((c) => c.cmd.startsWith("ozzle_tool_"))).toEqual([]);
  });

  it("reports unparsable arguments with the parser's message", async () => {
    await expect(invokeTool(findTool("read_file")!, "{nope", "/w")).rejects.toMatch(
      /^Failed to parse tool arguments as JSON: ./,
    );
  });

  it("maps calls onto their commands, with grep's path null unless it is text", async () => {
    await invokeTool(findTool("grep_files")!, '{"pattern":"x","path":5}', "/w");
    await invokeTool(findTool("grep_files")!, '{"pattern":"x","path":"src"}', "/w");
    await invokeTool(findTool("edit_file")!, '{"path":"a","old_str":"x","new_str":"","extra":1}', "/w");
    expect(bridge.calls.filter((c) => c.cmd.startsWith("ozzle_tool_"))).toEqual([
      { cmd: "ozzle_tool_grep_files", args: { workingDirectory: "/w", args: { pattern: "x", path: null } } },
      { cmd: "ozzle_tool_grep_files", args: { workingDirectory: "/w", args: { pattern: "x", path: "src" } } },
      { cmd: "ozzle_tool_edit_file", args: { workingDirectory: "/w", args: { path: "a", old_str: "x", new_str: "" } } },
    ]);
  });
});

describe("turns", () => {
  it("keeps the text before a stream error and does not call the reply empty", async () => {
    scriptFetch([stream(event({ type: "text", delta: "Partial" }) + event({ type: "error", error: { message: "Model overloaded" } }))]);
    await useAssistant.getState().sendMessage("hi");
    const s = useAssistant.getState();
    expect(s.error).toBe("Model overloaded");
    expect(s.sending).toBe(false);
    expect(s.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "hi"],
      ["assistant", "Partial"],
    ]);
  });

  it("names an empty reply, and shows the body's description of a failed request", async () => {
    scriptFetch([
      stream("data: [DONE]\n\n"),
      () => new Response(JSON.stringify({ error: "quota", error_description: "Out of credits." }), { status: 402 }),
      () => new Response("", { status: 500 }),
    ]);
    await useAssistant.getState().sendMessage("one");
    expect(useAssistant.getState().messages.at(-1)?.content).toBe("(no response)");
    await useAssistant.getState().sendMessage("two");
    expect(useAssistant.getState().error).toBe("Out of credits.");
    await useAssistant.getState().sendMessage("three");
    expect(useAssistant.getState().error).toBe("Request failed: 500");
    // The failed turns left no empty replies behind.
    expect(useAssistant.getState().messages.map((m) => m.role)).toEqual(["user", "assistant", "user", "user"]);
  });

  it("never runs a tool that writes without asking, whatever was allowed", async () => {
    useAssistant.getState().setWorkingDirectory("/w", "w");
    useAssistant.getState().setAlwaysAllow("write_file", true);
    useAssistant.getState().setAlwaysAllow("read_file", true);
    bridge.answers.set("ozzle_tool_read_file", { result: { content: "x" } });
    const bodies = scriptFetch([
      stream(
        event({ type: "tool_call", index: 0, id: "w1", name: "write_file", arguments_delta: '{"path":"a","content":"b"}' }) +
          event({ type: "tool_call", index: 1, id: "r1", name: "read_file", arguments_delta: '{"path":"a"}' }),
      ),
    ]);
    await useAssistant.getState().sendMessage("go");
    const s = useAssistant.getState();
    expect(s.alwaysAllow).toEqual({ read_file: true });
    const calls = s.messages.find((m) => m.role === "assistant")?.toolCalls ?? [];
    expect(calls.map((c) => [c.id, c.status.kind])).toEqual([
      ["w1", "pending"],
      ["r1", "completed"],
    ]);
    expect(bridge.calls.map((c) => c.cmd)).not.toContain("ozzle_tool_write_file");
    expect(s.sending).toBe(true);
    expect(bodies).toHaveLength(1);
  });
});
