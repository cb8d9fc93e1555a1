// The frame as a person meets it at small windows: every sidebar item and the Doctor's blockers can be
// reached, with a test server's console docked under them or not; each page opens at its top; and text
// cut at the window's width shows its whole self on hover.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { APP_CONFIG, profile, quietCore } from "./fixtures.mjs";

const ME = { id: "u1", email: "me@example.test", display_name: "Me", logged_in: true };

const BLOCKED_REPORT = {
  status: "error",
  summary: "2 problems block a launch",
  error_count: 2,
  warning_count: 1,
  checks: [
    { id: "java", label: "Java 21", status: "error", summary: "No Java 21 runtime is installed", action: { kind: "install_java", label: "Install Java 21", java_major: 21 } },
    { id: "account", label: "Minecraft account", status: "error", summary: "No Minecraft account", action: null },
    { id: "disk", label: "Disk space", status: "warning", summary: "Only 2 GB free", action: null },
  ],
};

const mod = (i, name = `Generated Mod ${i}`) => ({
  generation_id: `gen-${i}`,
  mod_name: name,
  platform: "fabric",
  mod_side: null,
  game_version: "1.21.1",
  latest_version: 3,
});

function frameCore(extra = {}) {
  return quietCore({
    get_quillory_account: { result: ME },
    get_system_doctor_report: { result: BLOCKED_REPORT },
    get_mod_library: { result: Array.from({ length: 12 }, (_, i) => mod(i)) },
    list_iterations: { result: [] },
    resume_iteration_polls: { result: null },
    list_trusted_web_origins: { result: [] },
    get_disk_usage: { result: { total_mb: 5220, instances_mb: 2048, cache_mb: 10, java_mb: 3162 } },
    list_java_installations: { result: [{ major_version: 21, full_version: "21.0.5+11" }] },
    ...extra,
  });
}

/**
 * Each target is brought into view the way a person can (by scrolling the areas that scroll around it),
 * and must then lie whole inside the window and inside each of those areas, with nothing drawn over it.
 * Answers the targets that cannot be reached, by name.
 */
function unreachable(targets) {
  const faults = [];
  for (const [name, e] of targets) {
    if (!e) {
      faults.push(`${name}: missing`);
      continue;
    }
    const scrollers = [];
    for (let p = e.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (/(auto|scroll)/.test(s.overflowY) && p.scrollHeight > p.clientHeight) scrollers.push(p);
    }
    for (const p of scrollers) {
      const pr = p.getBoundingClientRect();
      const er = e.getBoundingClientRect();
      if (er.top < pr.top) p.scrollTop -= pr.top - er.top;
      else if (er.bottom > pr.bottom) p.scrollTop += er.bottom - pr.bottom;
    }
    const r = e.getBoundingClientRect();
    const inside = (c) => r.top >= c.top - 1 && r.bottom <= c.bottom + 1 && r.left >= c.left - 1 && r.right <= c.right + 1;
    if (r.height === 0 || !inside({ top: 0, left: 0, bottom: innerHeight, right: innerWidth })) faults.push(`${name}: outside the window`);
    else if (!scrollers.every((p) => inside(p.getBoundingClientRect()))) faults.push(`${name}: cut by its scrolling area`);
    else {
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!e.contains(at)) faults.push(`${name}: covered`);
    }
  }
  return faults;
}

function sidebarTargets() {
  const targets = [...document.querySelectorAll("nav button")].map((b) => [b.textContent, b]);
  for (const check of document.querySelectorAll("[data-check]")) targets.push([`Doctor check ${check.dataset.check}`, check]);
  const doctor = document.querySelector('[data-testid="doctor-card"]');
  targets.push(["the Doctor's fix button", [...(doctor?.querySelectorAll("button") ?? [])].find((b) => b.textContent === "Install Java 21")]);
  targets.push(["the account button", document.querySelector('[title="Account settings"]')]);
  targets.push(["the footer", document.querySelector('[data-testid="footer-version"]')]);
  return targets;
}

describe("the sidebar at small windows", () => {
  const RUNNING = { get_running_instances: { result: ["i1"] }, list_instances: { result: [{ id: "i1", name: "Paper Test", generation_id: "gen-0" }] } };
  for (const [consoleOpen, extra] of [
    [false, {}],
    [true, RUNNING],
  ]) {
    it(`keeps every item and the Doctor's blockers reachable ${consoleOpen ? "with" : "without"} the server console`, PAGE_TEST, async () => {
      const torv = await openTorv({ viewport: { width: 800, height: 500 }, answers: frameCore(extra) });
      const { page } = torv;
      try {
        await page.locator('[data-check="disk"]').waitFor();
        if (consoleOpen) await page.getByTestId("server-console").waitFor();
        const faults = [];
        for (const [width, height] of [
          [800, 500],
          [800, 600],
          [1100, 700],
        ]) {
          await page.setViewportSize({ width, height });
          const found = await page.evaluate(`(${unreachable})((${sidebarTargets})())`);
          for (const f of found) faults.push(`${width}x${height}: ${f}`);
          await torv.screenshot(`sidebar-${width}x${height}-${consoleOpen ? "console" : "plain"}.png`);
        }
        assert.deepEqual(faults, []);
      } finally {
        await torv.close();
      }
    });
  }
});

describe("pages open at their top", () => {
  it("whichever page was scrolled before", PAGE_TEST, async () => {
    const torv = await openTorv({ viewport: { width: 800, height: 500 }, answers: frameCore({ list_profiles: { result: [profile("p1", "Fabric Pack")] } }) });
    const { page } = torv;
    try {
      const main = page.locator("main");
      const go = async (to) => {
        if (to === "instance") await page.locator('[data-rail-profile="p1"]').click();
        else await page.locator("nav").getByRole("button", { name: to, exact: true }).click();
      };
      await page.getByTestId("mod-grid").waitFor();
      for (const [from, to] of [
        ["Settings", "Library"],
        ["Library", "Settings"],
        ["Library", "Instances"],
        ["Settings", "instance"],
      ]) {
        await go(from);
        await page.waitForFunction(() => document.querySelector("main").scrollHeight > document.querySelector("main").clientHeight + 200);
        const scrolled = await main.evaluate((m) => {
          m.scrollTop = m.scrollHeight;
          return m.scrollTop;
        });
        assert.ok(scrolled > 0, `${from} scrolls`);
        await go(to);
        await page.getByRole("heading", { level: to === "instance" ? 2 : 1 }).first().waitFor();
        assert.equal(await main.evaluate((m) => m.scrollTop), 0, `${from} -> ${to}`);
      }
    } finally {
      await torv.close();
    }
  });
});

/** Whether the element shows less than its text, and the text its hover shows. */
const cutAndTitle = (locator) => locator.evaluate((e) => ({ cut: e.scrollWidth > e.clientWidth, title: e.getAttribute("title") }));

describe("text cut at the window's width", () => {
  const LONG_MOD = "Fabric Server Tools Extended Edition";
  const LONG_PROFILE = "My Fabric Server With Far Too Long A Name For Its Header";
  it("shows its whole text on hover: card titles and the instance's name", PAGE_TEST, async () => {
    const torv = await openTorv({
      viewport: { width: 900, height: 600 },
      answers: frameCore({
        get_mod_library: { result: [mod(1, LONG_MOD), mod(2)] },
        list_profiles: { result: [profile("p1", LONG_PROFILE)] },
        list_profile_worlds: { result: [] },
        list_profile_servers: { result: [] },
        list_profile_mods: { result: [] },
        list_local_profile_mods: { result: [] },
        search_modrinth_mods: { result: [] },
      }),
      onInvoke: () => ({ result: null }),
    });
    const { page } = torv;
    try {
      const cases = [
        [LONG_MOD, async () => page.locator('[data-generation="gen-1"]').getByTestId("mod-name")],
        [
          LONG_PROFILE,
          async () => {
            await page.locator('[data-rail-profile="p1"]').click();
            await page.setViewportSize({ width: 800, height: 500 });
            return page.getByTestId("profile-name");
          },
        ],
      ];
      for (const [text, find] of cases) {
        const e = await find();
        await e.waitFor();
        assert.deepEqual(await cutAndTitle(e), { cut: true, title: text });
      }
    } finally {
      await torv.close();
    }
  });

  it("shows its whole text on hover: the assistant's tool names and scope label", PAGE_TEST, async () => {
    const TOOL = "inspect_every_single_file_of_the_instance_in_order";
    const chat = (req, res) => {
      res.writeHead(200, { "content-type": "text/event-stream" });
      res.write(`data: ${JSON.stringify({ type: "tool_call", index: 0, id: "c1", name: TOOL, arguments_delta: "{}" })}\n\n`);
      res.end("data: [DONE]\n\n");
    };
    const torv = await openTorv({
      routes: { "/api/torv/chat": chat },
      answers: frameCore({
        get_quillory_access_token: { result: "tok-1" },
        list_profiles: { result: [{ ...profile("p1", LONG_PROFILE), game_dir: "/home/p/.local/share/Torv/profiles/p1/.minecraft" }] },
      }),
    });
    const { page } = torv;
    try {
      await torv.setAnswer("get_app_config", { result: { ...APP_CONFIG, buildloft_url: torv.url.replace(/\/$/, "") } });
      await page.getByRole("button", { name: "Open Ozzle" }).click();
      await page.getByTestId("scope-button").click();
      await page.getByRole("listbox", { name: "Ozzle directory" }).getByRole("option", { name: new RegExp(LONG_PROFILE) }).click();
      const box = page.getByPlaceholder(/Ask Ozzle/);
      await box.fill("look around");
      await box.press("Enter");
      await page.getByTestId("tool-card").waitFor();
      const toolHead = page.getByTestId("tool-card").locator("span.truncate");
      for (const [text, e] of [
        [LONG_PROFILE, page.getByTestId("scope-button").locator("span.truncate").first()],
        [TOOL, toolHead.nth(0)],
        [TOOL, toolHead.nth(1)],
      ])
        assert.deepEqual(await cutAndTitle(e), { cut: true, title: text }, text);
    } finally {
      await torv.close();
    }
  });
});

describe("a test run's logs", () => {
  it("tell the server's latest.log from the client's by their folders", PAGE_TEST, async () => {
    const dir = "/home/p/.local/share/Torv/instances/i1";
    const file = (path, size) => ({ path, name: path.split("/").pop(), size, modified: 0, is_crash_report: path.includes("crash-reports") });
    const torv = await openTorv({
      answers: quietCore({
        list_instances: { result: [{ id: "i1", name: "Paper Test", mc_version: "1.21.1" }] },
        get_instance_logs: {
          result: [file(`${dir}/server/logs/latest.log`, 2048), file(`${dir}/.minecraft/logs/latest.log`, 1536), file(`${dir}/.minecraft/crash-reports/crash-1.txt`, 512)],
        },
      }),
    });
    const { page } = torv;
    try {
      await page.locator("nav").getByRole("button", { name: "Logs" }).click();
      await page.locator('[data-log-source="Paper Test"]').click();
      await page.getByTestId("log-file-size").nth(2).waitFor();
      assert.deepEqual(await page.getByTestId("log-file-size").allTextContents(), ["2.0 KB · server", "1.5 KB · client", "0.5 KB · client"]);
    } finally {
      await torv.close();
    }
  });
});
