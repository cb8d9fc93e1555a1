// Page-test harness: serves the built dist from a tiny loopback static server, drives Debian's chromium
// through playwright-core (never a downloaded browser) and puts the fake bridge into the page.
//
//   const torv = await openTorv({ answers: { get_app_config: { result: {...} } } });
//   await torv.page.getByText("Library").click();
//   await torv.calls();                       // [{ cmd, args, at }] as the shell would receive them
//   await torv.emit("profiles-changed", null);
//   await torv.screenshot("frame.png");       // into the test output folder
//   await torv.close();
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeTorvBridge } from "./fake-bridge.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const FRONTEND_DIR = resolve(here, "../..");
export const DIST_DIR = resolve(process.env.TORV_DIST_DIR ?? join(FRONTEND_DIR, "dist"));
export const OUTPUT_DIR = resolve(process.env.TORV_TEST_OUTPUT_DIR ?? join(FRONTEND_DIR, "test-output"));
export const CHROMIUM = process.env.TORV_CHROMIUM ?? "/usr/bin/chromium";

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

/**
 * Serves `root` on 127.0.0.1 at a free port; a miss is a 404, nothing outside `root` is served.
 * `routes` answers other paths itself: { [path]: (req, res, body) => void }, `body` being the request's
 * body as text (the page's own services on the same origin, such as the assistant's chat endpoint).
 */
export async function startStaticServer(root = DIST_DIR, routes = {}) {
  const base = resolve(root);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const route = Object.hasOwn(routes, path) ? routes[path] : undefined;
    if (route) {
      let body = "";
      req.setEncoding("utf8");
      req.on("data", (piece) => (body += piece));
      req.on("end", () => route(req, res, body));
      return;
    }
    const file = normalize(join(base, path === "/" ? "index.html" : path));
    let body;
    try {
      if (!(file + sep).startsWith(base + sep) && file !== base) throw new Error("outside");
      if (!statSync(file).isFile()) throw new Error("not a file");
      body = readFileSync(file);
    } catch {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found");
      return;
    }
    res.writeHead(200, { "content-type": MIME[extname(file)] ?? "application/octet-stream" }).end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/**
 * Opens the built page in a fresh chromium profile with the fake bridge installed.
 * options.answers: { [cmd]: { result } | { error } | { result, delayMs } | { pending: true } }
 * options.onInvoke(cmd, args): asked for commands the table does not answer; return an answer or undefined
 * options.reducedMotion: "reduce" | "no-preference"; options.viewport: { width, height } (default 1100x700)
 * options.clock: install Playwright's clock, paused, before the page loads (then torv.page.clock.runFor)
 * options.keepSplash: leave the start splash up (by default it is clicked away once the page has loaded)
 * options.routes: paths the loopback server answers itself (see startStaticServer); `torv.url` is their origin
 * Requests to any other origin than the loopback server are aborted (they are still listed in `requests`):
 * the tests have no network, and the page must cope with outside images that do not load.
 */
/**
 * Every page test's and hook's own time limit (node:test options). The runner sets none per file: a file
 * ends when its tests have ended, passed, failed or timed out, and `--test-force-exit` ends it then even if
 * a failed test left a browser behind.
 */
export const PAGE_TEST = { timeout: 300_000 };

/**
 * How long a single wait for the page may take before the test gives up. Only a hang guard: four
 * browsers beside a full test run on a loaded 2-core machine take seconds for what is instant alone.
 */
export const HANG_GUARD_MS = 60_000;

/**
 * Takes the start splash away without racing its own timers. The splash mounts with the frame, so once
 * the rail is there it is either up or already gone; a click inside the page is a no-op when it is gone
 * (a Playwright click would wait for an element that the splash's timers may detach mid-way), and it
 * also works when the page's clock is paused.
 */
async function dismissSplash(page) {
  await page.locator("nav").first().waitFor({ state: "attached", timeout: HANG_GUARD_MS });
  await page.evaluate(() => document.querySelector('[data-testid="splash"]')?.click());
  await page.locator('[data-testid="splash"]').waitFor({ state: "detached", timeout: HANG_GUARD_MS });
}

export async function openTorv(options = {}) {
  const server = await startStaticServer(options.distDir ?? DIST_DIR, options.routes);
  const profile = mkdtempSync(join(tmpdir(), "torv-chromium-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_FLAGS,
      viewport: options.viewport ?? { width: 1100, height: 700 },
      reducedMotion: options.reducedMotion ?? "no-preference",
      colorScheme: "dark",
    });
  } catch (e) {
    await server.close();
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }

  // From here on a failure must not leave the browser or the server running: an open handle keeps the
  // test file alive until the runner's time limit, long after the test itself has failed.
  let page;
  const requests = [];
  const consoleErrors = [];
  try {
    if (options.onInvoke) {
      await context.exposeFunction("__torvFakeAsk", async (cmd, args) => (await options.onInvoke(cmd, args)) ?? null);
    }
    await context.addInitScript(installFakeTorvBridge, {
      answers: options.answers ?? {},
      askNode: Boolean(options.onInvoke),
    });

    await context.route(
      (url) => !url.href.startsWith(server.url) && !url.href.startsWith("data:"),
      (route) => route.abort("internetdisconnected"),
    );
    page = context.pages()[0] ?? (await context.newPage());
    if (options.clock) {
      // Time stands still from the first script on; the test moves it with page.clock.runFor().
      const start = new Date("2026-12-17T08:00:00Z");
      await page.clock.install({ time: start });
      // No page has timers yet, so jumping a minute ahead fires nothing; it only has to stay ahead of the
      // real time that passes before the pause under a loaded machine.
      await page.clock.pauseAt(new Date(start.getTime() + 60_000));
    }
    page.on("request", (r) => requests.push(r.url()));
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(String(e)));
    await page.goto(server.url, { waitUntil: "load" });
    if (!options.keepSplash) await dismissSplash(page);
  } catch (e) {
    await context.close().catch(() => undefined);
    await server.close();
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }

  const torv = {
    page,
    context,
    url: server.url,
    /** Every URL the page requested (document, assets, fonts, anything else). */
    requests,
    /** Console errors and uncaught exceptions of the page. */
    consoleErrors,
    calls: () => page.evaluate(() => window.__TORV_FAKE__.calls()),
    callsOf: async (cmd) => (await torv.calls()).filter((c) => c.cmd === cmd),
    clearCalls: () => page.evaluate(() => window.__TORV_FAKE__.clearCalls()),
    setAnswer: (cmd, answer) => page.evaluate(([c, a]) => window.__TORV_FAKE__.setAnswer(c, a), [cmd, answer]),
    settle: (cmd, answer) => page.evaluate(([c, a]) => window.__TORV_FAKE__.settle(c, a), [cmd, answer]),
    listeners: () => page.evaluate(() => window.__TORV_FAKE__.listeners()),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__TORV_FAKE__.emit(e, p), [event, payload]),
    /** Waits until `cmd` has been called at least `count` times; returns those calls. */
    async waitForCall(cmd, count = 1, timeoutMs = HANG_GUARD_MS) {
      await page.waitForFunction(
        ([c, n]) => window.__TORV_FAKE__.calls().filter((x) => x.cmd === c).length >= n,
        [cmd, count],
        { timeout: timeoutMs },
      );
      return torv.callsOf(cmd);
    },
    /** Delivers `event` once a listener for it is registered (waits for the registration first). */
    async emitWhenHeard(event, payload, timeoutMs = HANG_GUARD_MS) {
      await page.waitForFunction((e) => window.__TORV_FAKE__.listeners().some((l) => l.event === e), event, {
        timeout: timeoutMs,
      });
      return torv.emit(event, payload);
    },
    /** Writes a PNG of the page into the test output folder and returns its path. */
    async screenshot(name) {
      mkdirSync(OUTPUT_DIR, { recursive: true });
      const path = join(OUTPUT_DIR, name);
      await page.screenshot({ path });
      return path;
    },
    async close() {
      await context.close().catch(() => undefined);
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
  return torv;
}
