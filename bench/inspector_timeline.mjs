// Records the web page's timeline through WebKit's remote inspector (a WebKitGTK program started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT) for SECONDS and prints what the engine did per second:
// its rendering updates by what started them, paints and their mean area, style recalculations,
// layouts, the DOM events it dispatched (and the script calls they made) and the CSS transitions it
// ran. The engine's own account of where a page's frames come from, beside the CPU figures of
// bench/pointer.sh.
//
//   node bench/inspector_timeline.mjs PORT SECONDS [LABEL]
//
// The inspector speaks JSON over a WebSocket; the client is the one bundled with playwright-core,
// which the front end's browser tests already install (app/frontend/node_modules).
import { createRequire } from "node:module";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const [port, seconds, label] = [process.argv[2], Number(process.argv[3]), process.argv[4] ?? "page"];
if (!port || !(seconds > 0)) {
  console.error("usage: node bench/inspector_timeline.mjs PORT SECONDS [LABEL]");
  process.exit(2);
}
const frontend = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "app", "frontend", "package.json");
const { ws: WebSocket } = createRequire(frontend)("playwright-core/lib/utilsBundle");

// The target list is a page whose "Inspect" buttons open Main.html?ws=HOST/socket/<ids>/WebPage.
const listing = await new Promise((resolve, reject) => {
  http
    .get({ host: "127.0.0.1", port, path: "/" }, (res) => {
      let body = "";
      res.on("data", (chunk) => (body += chunk));
      res.on("end", () => resolve(body));
    })
    .on("error", reject);
});
const socketPath = listing.match(/\/socket\/\d+\/\d+\/WebPage/)?.[0];
if (!socketPath) {
  console.error("the inspector lists no web page");
  process.exit(1);
}

const records = [];
await new Promise((resolve, reject) => {
  const socket = new WebSocket(`ws://127.0.0.1:${port}${socketPath}`);
  let target = null;
  let nextId = 1;
  const send = (method, params = {}) =>
    socket.send(
      JSON.stringify({
        id: nextId++,
        method: "Target.sendMessageToTarget",
        params: { targetId: target, message: JSON.stringify({ id: nextId++, method, params }) },
      }),
    );
  socket.on("message", (raw) => {
    const message = JSON.parse(raw);
    if (message.method === "Target.targetCreated" && message.params.targetInfo.type === "page" && !target) {
      target = message.params.targetInfo.targetId;
      send("Timeline.enable");
      send("Timeline.setInstruments", { instruments: ["Timeline"] });
      send("Timeline.start", { maxCallStackDepth: 0 });
      setTimeout(() => {
        send("Timeline.stop");
        // Records still on their way arrive before the stop's answer; a moment more lets them in.
        setTimeout(() => {
          socket.close();
          resolve();
        }, 1000);
      }, seconds * 1000);
    } else if (message.method === "Target.dispatchMessageFromTarget") {
      const inner = JSON.parse(message.params.message);
      if (inner.method === "Timeline.eventRecorded") records.push(inner.params.record);
      else if (inner.error) reject(new Error(inner.error.message));
    }
  });
  socket.on("error", reject);
});

const updates = new Map();
const events = new Map();
let paints = 0;
let paintedArea = 0;
let styles = 0;
let layouts = 0;
let calls = 0;
const count = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
const walk = (record) => {
  switch (record.type) {
    case "Paint": {
      paints++;
      // The clip is a quad: x1 y1 x2 y2 x3 y3 x4 y4.
      const q = record.data?.clip ?? [];
      paintedArea += Math.abs((q[2] - q[0]) * (q[5] - q[1])) || 0;
      break;
    }
    case "RecalculateStyles":
      styles++;
      break;
    case "Layout":
      layouts++;
      break;
    case "EventDispatch":
      count(events, record.data?.type ?? "?");
      break;
    case "FunctionCall":
      calls++;
      break;
  }
  for (const child of record.children ?? []) walk(child);
};
for (const record of records) {
  if (record.type === "RenderingFrame") count(updates, record.data?.name ?? "?");
  walk(record);
}

const rate = (n) => (n / seconds).toFixed(1);
const list = (map) =>
  [...map]
    .sort((a, b) => b[1] - a[1])
    .map(([name, n]) => `${name} ${rate(n)}`)
    .join(", ");
const total = (map) => [...map.values()].reduce((a, b) => a + b, 0);
console.log(`${label}, ${seconds} s, per second:`);
console.log(`  main-thread work items ${rate(total(updates))} (${list(updates)})`);
console.log(
  `  paints ${rate(paints)} (mean ${paints ? Math.round(paintedArea / paints) : 0} px), ` +
    `style recalculations ${rate(styles)}, layouts ${rate(layouts)}`,
);
console.log(`  events dispatched ${rate(total(events))}, script calls ${rate(calls)}`);
console.log(`    ${list(events)}`);
console.log(`  transitions run ${rate(events.get("transitionrun") ?? 0)}`);
