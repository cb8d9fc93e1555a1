// The in-page half of the fake bridge. Serialised into the page with addInitScript before the page's own script runs,
// it plays the shell's `window.__TORV__`: answers from a table the test scripts (and may change later),
// logs every call the way the real bridge sends it to the shell, and lets the test emit core events.
// Reused by every page test; keep it free of anything specific to one page.
//
// `config` = { answers: { [cmd]: Answer }, askNode: boolean }
// Answer = { result: any } | { error: string } | { result|error, delayMs: number } | { pending: true }
export function installFakeTorvBridge(config) {
  const answers = new Map(Object.entries(config.answers || {}));
  const calls = [];
  const listeners = new Map(); // listener id -> { event, handler }
  const pending = []; // unanswered { cmd, args, resolve, reject }
  let nextId = 1;
  let nextEventId = 1;

  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function answerWith(answer, resolve, reject, entry) {
    const settle = () => {
      if ("error" in answer) reject(answer.error);
      else resolve(copy(answer.result ?? null));
    };
    if (answer.pending) pending.push(entry);
    else if (answer.delayMs) setTimeout(settle, answer.delayMs);
    else settle();
  }

  async function invoke(cmd, args) {
    if (typeof cmd !== "string") throw "invalid command name";
    // What the real bridge hands the shell is JSON: record exactly that.
    const sent = args === undefined ? {} : copy(args);
    calls.push({ cmd, args: sent, at: Date.now() });
    let answer = answers.get(cmd);
    if (!answer && config.askNode && typeof window.__torvFakeAsk === "function") {
      answer = (await window.__torvFakeAsk(cmd, sent)) || undefined;
    }
    if (!answer) throw `Command ${cmd} not found`;
    return new Promise((resolve, reject) => answerWith(answer, resolve, reject, { cmd, args: sent, resolve, reject }));
  }

  const bridge = {
    invoke,
    async listen(event, handler) {
      const handlerId = nextId++;
      calls.push({ cmd: "plugin:event|listen", args: { event, target: { kind: "Any" }, handler: handlerId }, at: Date.now() });
      const answer = answers.get("plugin:event|listen");
      if (answer && "error" in answer) throw answer.error;
      listeners.set(handlerId, { event, handler });
      return handlerId;
    },
    async unlisten(event, id) {
      listeners.delete(id);
      calls.push({ cmd: "plugin:event|unlisten", args: { event, eventId: id }, at: Date.now() });
    },
  };

  const control = {
    calls: () => copy(calls),
    clearCalls: () => void calls.splice(0),
    setAnswer: (cmd, answer) => void (answer == null ? answers.delete(cmd) : answers.set(cmd, answer)),
    listeners: () => [...listeners.entries()].map(([id, l]) => ({ id, event: l.event })),
    /** Delivers an event to every listener of that name; returns how many received it. */
    emit(event, payload) {
      let delivered = 0;
      for (const [, l] of [...listeners.entries()]) {
        if (l.event !== event) continue;
        delivered++;
        l.handler({ event, id: nextEventId++, payload: copy(payload) });
      }
      return delivered;
    },
    /** Answers the oldest pending call of `cmd` (kept with { pending: true }). */
    settle(cmd, answer) {
      const i = pending.findIndex((p) => p.cmd === cmd);
      if (i < 0) return false;
      const [p] = pending.splice(i, 1);
      if ("error" in answer) p.reject(answer.error);
      else p.resolve(copy(answer.result ?? null));
      return true;
    },
  };

  Object.defineProperty(window, "__TORV__", { value: bridge, configurable: true });
  Object.defineProperty(window, "__TORV_FAKE__", { value: control, configurable: true });
}

