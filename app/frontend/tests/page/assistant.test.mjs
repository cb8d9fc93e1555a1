// The assistant panel against a scripted chat endpoint on the page's own loopback server: the request it
// sends, the streamed reply, tool calls with their approval, errors, and Clear.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { HANG_GUARD_MS, PAGE_TEST, openTorv } from "./harness.mjs";
import { APP_CONFIG, quietCore } from "./fixtures.mjs";

const CHAT = "/api/torv/chat";
const SIGNED_IN = { result: { id: "u1", email: "b@example.com", display_name: "Builder", logged_in: true } };

const data = (value) => `data: ${typeof value === "string" ? value : JSON.stringify(value)}\n\n`;
const text = (delta) => data({ type: "text", delta });
const piece = (fields) => data({ type: "tool_call", ...fields });

/** A reply that writes these pieces of an event stream and ends (unless `hold`). */
function sse(pieces, { hold = false } = {}) {
  return (req, res) => {
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    for (const p of pieces) res.write(p);
    if (!hold) res.end();
  };
}

/** The chat endpoint: answers each request with the next scripted reply and keeps the requests. */
function chatEndpoint() {
  const chat = { requests: [], replies: [], closedEarly: 0 };
  chat.route = (req, res, body) => {
    chat.requests.push({ headers: req.headers, body: JSON.parse(body) });
    res.on("close", () => {
      if (!res.writableFinished) chat.closedEarly++;
    });
    (chat.replies.shift() ?? sse([data("[DONE]")]))(req, res);
  };
  return chat;
}

async function until(check, what, timeoutMs = HANG_GUARD_MS) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

async function openAssistant(chat, answers = {}) {
  const torv = await openTorv({
    routes: { [CHAT]: chat.route },
    answers: quietCore({
      get_quillory_account: SIGNED_IN,
      get_quillory_access_token: { result: "tok-1" },
      get_mod_library: { result: [] },
      list_iterations: { result: [] },
      resume_iteration_polls: { result: null },
      ...answers,
    }),
  });
  await torv.setAnswer("get_app_config", { result: { ...APP_CONFIG, buildloft_url: torv.url.replace(/\/$/, "") } });
  await torv.page.getByRole("button", { name: "Open Ozzle" }).click();
  await torv.page.getByRole("complementary", { name: "Ozzle assistant" }).waitFor();
  return torv;
}

async function say(page, words) {
  const box = page.getByPlaceholder(/Ask Ozzle/);
  await box.fill(words);
  await box.press("Enter");
}

describe("assistant replies", () => {
  it("without a scope sends no tools and renders the reply's Markdown safely", PAGE_TEST, async () => {
    const chat = chatEndpoint();
    chat.replies.push(
      sse([
        text("Here is <b>bold</b> "),
        text("[bad](javascript:alert(1)) and [good](https://example.com/x)"),
        "data:    \n\n",
        data("not json"),
        // The stream ends without "[DONE]", and its last event has no blank line: it is dropped.
        'data: {"type":"text","delta":" LOST"}',
      ]),
    );
    const torv = await openAssistant(chat);
    const { page } = torv;
    try {
      await page.getByTestId("ozzle-welcome").waitFor();
      assert.equal(await page.getByRole("button", { name: "Clear" }).isDisabled(), true);
      await say(page, "  hello  ");
      const bubble = page.getByTestId("assistant-bubble");
      await bubble.getByRole("link", { name: "good" }).waitFor();
      await page.getByTestId("typing").waitFor({ state: "detached" });

      const [request] = chat.requests;
      assert.equal(request.headers.authorization, "Bearer tok-1");
      assert.equal(request.headers.accept, "text/event-stream");
      assert.equal("tools" in request.body, false);
      assert.deepEqual(request.body.context, { workingDirectory: null, workingDirectoryLabel: "All instances" });
      assert.deepEqual(request.body.messages, [{ role: "user", content: "hello" }]);

      const shown = await bubble.textContent();
      assert.match(shown, /Here is <b>bold<\/b>/);
      assert.doesNotMatch(shown, /LOST/);
      assert.equal(await bubble.locator("b").count(), 0);
      assert.equal(await bubble.getByRole("link", { name: "bad" }).getAttribute("href"), "");
      const good = bubble.getByRole("link", { name: "good" });
      assert.equal(await good.getAttribute("href"), "https://example.com/x");
      assert.equal(await good.getAttribute("target"), "_blank");
      assert.equal(await good.getAttribute("rel"), "noreferrer noopener");
      assert.equal(await page.getByTestId("ozzle-welcome").count(), 0);
      await torv.screenshot("assistant-reply.png");
    } finally {
      await torv.close();
    }
  });

  it("shows a 401 as a sign-in hint, and fails a tool call approved without a folder", PAGE_TEST, async () => {
    const chat = chatEndpoint();
    chat.replies.push((req, res) => {
      res.writeHead(401, { "content-type": "application/json" }).end(JSON.stringify({ error: "unauthorized" }));
    });
    chat.replies.push(sse([piece({ index: 0, id: "c1", name: "read_file", arguments_delta: '{"path":"a"}' }), data("[DONE]")]));
    chat.replies.push(sse([text("No folder, then."), data("[DONE]")]));
    const torv = await openAssistant(chat);
    const { page } = torv;
    try {
      await say(page, "first");
      await page.getByTestId("ozzle-error").filter({ hasText: "Sign in to Quillory to use Ozzle." }).waitFor();
      assert.equal(await page.getByTestId("assistant-bubble").count(), 0);
      assert.equal(await page.getByTestId("user-bubble").count(), 1);

      await say(page, "second");
      const card = page.locator('[data-testid="tool-card"][data-call="c1"]');
      await card.getByRole("button", { name: "Approve" }).click();
      await page.getByText("No folder, then.").waitFor();
      assert.equal(await card.getByTestId("tool-badge").textContent(), "Failed");
      await card.getByRole("button", { name: "Error" }).click();
      assert.equal(await card.getByTestId("tool-result").textContent(), '{"error":"No working directory is set."}');
      assert.equal((await torv.callsOf("ozzle_tool_read_file")).length, 0);
      const last = chat.requests[2].body.messages;
      assert.deepEqual(last.at(-1), { role: "tool", tool_call_id: "c1", content: '{"error":"No working directory is set."}' });
      assert.equal(await page.getByTestId("ozzle-error").count(), 0);
    } finally {
      await torv.close();
    }
  });

  it("Clear aborts the running stream and starts afresh", PAGE_TEST, async () => {
    const chat = chatEndpoint();
    chat.replies.push(sse([text("Thinking about it")], { hold: true }));
    chat.replies.push(sse([text("Fresh answer"), data("[DONE]")]));
    const torv = await openAssistant(chat);
    const { page } = torv;
    try {
      await say(page, "slow one");
      await page.getByText("Thinking about it").waitFor();
      await page.getByTestId("typing").waitFor();
      await page.getByRole("button", { name: "Clear" }).click();
      await page.getByTestId("ozzle-welcome").waitFor();
      await until(() => chat.closedEarly === 1, "the aborted stream");
      await say(page, "again");
      await page.getByText("Fresh answer").waitFor();
      assert.deepEqual(chat.requests[1].body.messages, [{ role: "user", content: "again" }]);
      assert.equal(await page.getByText("Thinking about it").count(), 0);
    } finally {
      await torv.close();
    }
  });
});

describe("signing out", () => {
  it("hides the tab and closes the panel, keeping the conversation for the next sign-in", PAGE_TEST, async () => {
    const chat = chatEndpoint();
    chat.replies.push(sse([text("Remember me."), data("[DONE]")]));
    const torv = await openAssistant(chat, {
      logout_quillory: { result: null },
      login_quillory: SIGNED_IN,
    });
    const { page } = torv;
    try {
      await say(page, "hello");
      await page.getByText("Remember me.").waitFor();
      await page.locator("nav").getByRole("button", { name: "Accounts" }).click();
      // The open panel covers that part of the page: the button is pressed without aiming at it.
      await page.getByRole("button", { name: "Sign Out" }).dispatchEvent("click");
      await page.getByTestId("ozzle-toggle").waitFor({ state: "detached" });
      assert.equal(await page.getByRole("complementary", { name: "Ozzle assistant" }).count(), 0);

      await page.getByRole("button", { name: "Sign In" }).click();
      await page.getByRole("button", { name: "Open Ozzle" }).click();
      await page.getByText("Remember me.").waitFor();
      assert.equal(await page.getByTestId("user-bubble").textContent(), "hello");
    } finally {
      await torv.close();
    }
  });
});

describe("tool calls", () => {
  it("form calls by index, run approved reads, and send a tool-only reply back with null content", PAGE_TEST, async () => {
    const chat = chatEndpoint();
    chat.replies.push(
      sse([
        piece({ index: 1, id: "c2", name: "write_file" }),
        piece({ index: 0, id: "c1", name: "read_file" }),
        piece({ index: 1, arguments_delta: '{"path":"a.txt",' }),
        piece({ index: 0, arguments_delta: '{"path":"options.txt"}' }),
        piece({ index: 1, arguments_delta: '"content":"x"}' }),
        // A call that never gets a name is no call.
        piece({ index: 2, id: "c9", arguments_delta: "{}" }),
        data({ type: "done", finish_reason: "tool_calls" }),
        data("[DONE]"),
      ]),
    );
    chat.replies.push(sse([piece({ index: 0, id: "c3", name: "read_file", arguments_delta: '{"path":"b.txt"}' }), data("[DONE]")]));
    chat.replies.push(sse([text("All read."), data("[DONE]")]));
    const torv = await openAssistant(chat, {
      "plugin:dialog|open": { result: "/home/p/mods/" },
      ozzle_tool_read_file: { result: { path: "options.txt", content: "fov:90" } },
    });
    const { page } = torv;
    try {
      await page.getByTestId("scope-button").click();
      await page.getByRole("listbox", { name: "Ozzle directory" }).getByRole("option", { name: /Browse/ }).click();
      await page.getByTestId("scope-path").waitFor();
      assert.match(await page.getByTestId("scope-button").textContent(), /mods· \/home\/p\/mods\//);
      const dialog = await torv.callsOf("plugin:dialog|open");
      assert.deepEqual(dialog[0].args.options, { directory: true, multiple: false, title: "Choose a directory for Ozzle" });

      await say(page, "look around");
      const cards = page.getByTestId("tool-card");
      await cards.nth(1).waitFor();
      assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.call)), ["c1", "c2"]);
      const first = chat.requests[0].body;
      assert.deepEqual(
        first.tools.map((t) => t.function.name),
        ["read_file", "list_directory", "find_files", "grep_files", "write_file", "edit_file"],
      );
      assert.deepEqual(first.context, { workingDirectory: "/home/p/mods/", workingDirectoryLabel: "mods" });
      const read = page.locator('[data-testid="tool-card"][data-call="c1"]');
      const write = page.locator('[data-testid="tool-card"][data-call="c2"]');
      assert.equal(await read.getByRole("button", { name: "Always allow" }).count(), 1);
      assert.equal(await write.getByRole("button", { name: "Always allow" }).count(), 0);
      assert.equal(await write.getByRole("button", { name: "Approve" }).count(), 1);

      await read.getByRole("button", { name: "Always allow" }).click();
      await page.locator('[data-testid="tool-card"][data-call="c1"][data-status="completed"]').waitFor();
      assert.equal(await read.getByTestId("tool-badge").textContent(), "Completed");
      const runs = await torv.callsOf("ozzle_tool_read_file");
      assert.deepEqual(runs[0].args, { workingDirectory: "/home/p/mods/", args: { path: "options.txt" } });
      // The write still waits: nothing went back to the service yet.
      assert.equal(chat.requests.length, 1);
      await page.getByTestId("typing").waitFor();

      await write.getByRole("button", { name: "Reject" }).click();
      // The next reply asks for another read, which runs without asking; then the service answers.
      await page.getByText("All read.").waitFor();
      assert.equal(await write.getByTestId("tool-badge").textContent(), "Rejected");
      const second = chat.requests[1].body.messages;
      assert.deepEqual(second.slice(0, 2), [
        { role: "user", content: "look around" },
        {
          role: "assistant",
          content: null,
          tool_calls: [
            { id: "c1", type: "function", function: { name: "read_file", arguments: '{"path":"options.txt"}' } },
            { id: "c2", type: "function", function: { name: "write_file", arguments: '{"path":"a.txt","content":"x"}' } },
          ],
        },
      ]);
      assert.deepEqual(second[2], {
        role: "tool",
        tool_call_id: "c1",
        content: JSON.stringify({ path: "options.txt", content: "fov:90" }, null, 2),
      });
      assert.deepEqual(second[3], { role: "tool", tool_call_id: "c2", content: '{"error":"User rejected this tool call."}' });
      const again = await torv.callsOf("ozzle_tool_read_file");
      assert.deepEqual(again[1].args.args, { path: "b.txt" });
      assert.equal(chat.requests.length, 3);

      await page.getByRole("button", { name: "Tools" }).click();
      const menu = page.getByRole("dialog", { name: "Tool permissions" });
      assert.equal(await menu.locator('[data-tool="read_file"]').getByRole("switch").getAttribute("aria-label"), "Auto-approve enabled");
      assert.equal(await menu.locator('[data-tool="list_directory"]').getByRole("switch").getAttribute("aria-label"), "Ask each time");
      assert.equal(await menu.locator('[data-tool="write_file"]').getByRole("switch").count(), 0);
      assert.match(await menu.locator('[data-tool="write_file"]').textContent(), /Always ask/);
      await torv.screenshot("assistant-tools.png");
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
    } finally {
      await torv.close();
    }
  });
});

describe("the assistant's endless animations", () => {
  // [animation name, play state] of the tab's breath, the mark's trace and shuttle, and a typing dot.
  const loops = (page) =>
    page.evaluate(() => {
      const dot = document.createElement("span");
      dot.className = "ozzle-typing-dot";
      document.body.appendChild(dot);
      const of = (el) => {
        const s = getComputedStyle(el);
        return [s.animationName, s.animationPlayState, s.display];
      };
      const toggle = document.querySelector('[data-testid="ozzle-toggle"]');
      const out = {
        breath: of(toggle),
        trace: of(toggle.querySelector(".ozzle-thread-trace")),
        shuttle: of(toggle.querySelector(".ozzle-shuttle")),
        dots: of(dot),
      };
      dot.remove();
      return out;
    });

  it("pause in the background, the decorative ones also when quiet, and stop under reduced motion", PAGE_TEST, async () => {
    const answers = quietCore({ get_quillory_account: SIGNED_IN, get_mod_library: { result: [] }, list_iterations: { result: [] } });
    const torv = await openTorv({ answers });
    const { page } = torv;
    try {
      await page.getByTestId("ozzle-toggle").waitFor();
      const names = { breath: "ozzle-breath", trace: "ozzle-thread-trace", shuttle: "ozzle-shuttle", dots: "torv-pulse" };
      const now = async () => Object.fromEntries(Object.entries(await loops(page)).map(([k, [n, s]]) => [k, [n, s]]));
      const want = (states) => Object.fromEntries(Object.entries(names).map(([k, n]) => [k, [n, states[k]]]));
      const all = (state) => want({ breath: state, trace: state, shuttle: state, dots: state });
      await page.evaluate(() => {
        window.dispatchEvent(new Event("focus"));
        document.documentElement.removeAttribute("data-quiet");
      });
      assert.deepEqual(await now(), all("running"));
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      assert.deepEqual(await now(), all("paused"));
      await page.evaluate(() => {
        window.dispatchEvent(new Event("focus"));
        document.documentElement.setAttribute("data-quiet", "");
      });
      assert.deepEqual(await now(), want({ breath: "paused", trace: "paused", shuttle: "paused", dots: "running" }));
    } finally {
      await torv.close();
    }

    const still = await openTorv({ answers, reducedMotion: "reduce" });
    try {
      await still.page.getByTestId("ozzle-toggle").waitFor();
      const states = await loops(still.page);
      assert.equal(states.breath[0], "none");
      assert.equal(states.dots[0], "none");
      // The mark stays drawn, without its trace pass and shuttle.
      assert.equal(states.trace[2], "none");
      assert.equal(states.shuttle[2], "none");
    } finally {
      await still.close();
    }
  });
});
