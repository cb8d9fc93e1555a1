// Text from outside and the boxes it lands in, at the smallest window and the default one, filled as a
// person's ordinary use fills them: forty mods with long names and versions, notices and errors shown
// together, compiler errors, file paths, titles without a blank. In none of them does a box or the page
// scroll sideways, text run out of its box or get cut without "…" and its full text on hover, a list inside
// its card show fewer than two rows and half of the third, a button's label wrap, or a box that scrolls
// and holds no control miss a named Tab stop.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { APP_CONFIG, profile, quietCore } from "./fixtures.mjs";

const ME = { id: "u1", email: "me@example.test", display_name: "Me", logged_in: true };
const SIZES = [
  [800, 500],
  [1100, 700],
];

const LONG_CLASS = "net.example.fancyblocks.client.render.entity.FancyBlockEntityRendererFactory";
const LONG_PATH = "/home/someone/.local/share/torv/profiles/my-fabric-pack/mods/fancyblocks-client-2.4.1+mc1.21.4.jar";
const LONG_URL = "https://github.com/someone/fancy-blocks-with-an-unreasonably-long-repository-name/blob/main/CHANGELOG.md";

// ---- Content tab ----------------------------------------------------------------------------------

const remoteMod = (i) => ({
  project_id: `mod-${i}`,
  name: `Fancy Blocks Extended Rendering Toolkit ${i}`,
  version_number: `mc1.21.4-0.6.${i}-fabric`,
  file_name: `fancy-blocks-extended-rendering-toolkit-${i}-mc1.21.4-0.6.${i}-fabric.jar`,
  icon_url: null,
  enabled: i % 7 !== 3,
});
const localMod = (i) => ({
  id: `local-${i}`,
  name: `hand-built-test-mod-without-any-blanks-in-its-name-${i}`,
  file_name: `hand-built-test-mod-without-any-blanks-in-its-name-${i}.jar`,
  file_size: 3_145_728,
  enabled: true,
  source: "local",
});
const hit = (i) => ({
  project_id: `hit-${i}`,
  title: `Entity Culling and Occlusion Tweaks for Large Worlds ${i}`,
  description:
    `Skips what cannot be seen: ${LONG_CLASS} no longer draws the blocks and entities behind walls, which ` +
    `doubles the frame rate in large bases and crowded farms. Works with shaders and the usual performance mods. ` +
    `See ${LONG_URL} for what changed in each release and how to turn single checks off.`,
  author: `a_prolific_modder_with_a_handle_that_never_ends_${i}`,
  icon_url: null,
  downloads: 12_345_678,
  follows: 5600,
  latest_version: "mc1.21.4-0.6.5-fabric+build.20261217",
  categories: ["optimization", "utility", "decoration", "worldgen", "library", "management", "ignored"],
  client_side: "required",
  server_side: "optional",
});

const MOD_ERROR =
  `Mod file is missing on disk. Remove it from the list and reinstall. Looked for ${LONG_PATH} and for ` +
  `${LONG_PATH.replace(".jar", ".jar.disabled")}`;

function contentCore(extra = {}) {
  return {
    answers: quietCore({
      list_profiles: { result: [profile("p1", "My Fabric Pack")] },
      list_profile_mods: { result: Array.from({ length: 34 }, (_, i) => remoteMod(i)) },
      list_local_profile_mods: { result: Array.from({ length: 6 }, (_, i) => localMod(i)) },
      search_modrinth_mods: { result: Array.from({ length: 12 }, (_, i) => hit(i)) },
      list_profile_worlds: {
        result: [{ folder_name: "New World (2) - copy for testing the fancy blocks renderer", display_name: "Testing grounds", last_played_at: 1_760_000_000 }],
      },
      list_profile_servers: {
        result: [
          { name: "", ip: "a-very-long-subdomain-of-a-friend.servers.minecraft-hosting.example:25565" },
          { name: "Friends", ip: "friends-survival-world.play.minecraft-hosting.example:25566" },
        ],
      },
      check_profile_mod_updates: { result: [] },
      toggle_profile_mod: { error: MOD_ERROR },
      ...extra,
    }),
  };
}

async function openContent(page) {
  await page.locator('[data-rail-profile="p1"]').click();
  await page.getByRole("tab", { name: /^Content/ }).click();
  await page.locator('[data-mod-row="mod-0"]').waitFor();
}

/** "All mods are up to date." and a failed toggle, shown together above the list. */
async function noticeAndError(page) {
  await openContent(page);
  await page.getByRole("button", { name: "Check updates" }).click();
  await page.getByRole("status").waitFor();
  await page.getByRole("button", { name: "Disable Fancy Blocks Extended Rendering Toolkit 1", exact: true }).click();
  await page.getByText(MOD_ERROR).waitFor();
}

// ---- Library ----------------------------------------------------------------------------------------

const libraryMod = (generation_id, mod_name) => ({
  generation_id,
  mod_name,
  platform: "fabric",
  mod_side: "CLIENT",
  game_version: "1.21.4",
  latest_version: 3,
});
const failed = (id, generation_id, error_message) => ({ id, generation_id, status: "failed", expected_version: 4, error_message });
const SHORT_COMPILE = `error: cannot find symbol ${LONG_CLASS.slice(-60)}`;
const LONG_COMPILE = `src/main/java/${LONG_CLASS.replaceAll(".", "/")}.java:42: error: ${LONG_CLASS}$Builder${"$Inner".repeat(24)} cannot be applied`;

function libraryCore(extra = {}) {
  return quietCore({
    get_quillory_account: { result: ME },
    get_mod_library: {
      result: [
        libraryMod("g1", "Fancy Blocks"),
        libraryMod("g2", "Wand of Many Colours"),
        libraryMod("g3", "AVeryLongModNameWithoutAnyBlanksThatSomeoneTypedIntoTheChat"),
      ],
    },
    list_iterations: { result: [failed("i1", "g1", SHORT_COMPILE), failed("i2", "g2", LONG_COMPILE)] },
    resume_iteration_polls: { result: null },
    play_mod: { error: `Failed to start: could not read ${LONG_PATH}` },
    ...extra,
  });
}

// ---- Assistant ----------------------------------------------------------------------------------------

const CHAT = "/api/torv/chat";
const sse = (...events) => (req, res) => {
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  for (const e of events) res.write(`data: ${typeof e === "string" ? e : JSON.stringify(e)}\n\n`);
  res.end();
};

// ---- The table ------------------------------------------------------------------------------------------

const STATES = [
  {
    name: "the Content tab with a notice and a mod error",
    shot: "content-notice-error",
    core: () => contentCore(),
    open: noticeAndError,
  },
  {
    name: "the Content tab with one long mod error",
    shot: "content-long-error",
    core: () => contentCore(),
    open: async (page) => {
      await openContent(page);
      await page.getByRole("button", { name: "Disable Fancy Blocks Extended Rendering Toolkit 1", exact: true }).click();
      await page.getByText(MOD_ERROR).waitFor();
    },
  },
  {
    name: "the Content tab with a known update",
    shot: "content-update",
    core: () =>
      contentCore({
        check_profile_mod_updates: { result: [{ project_id: "mod-1", latest_version_number: "mc1.21.5-0.7.0-fabric+build.20261217" }] },
      }),
    open: async (page) => {
      await openContent(page);
      await page.getByRole("button", { name: "Check updates" }).click();
      await page.getByRole("button", { name: /^Update all/ }).waitFor();
    },
  },
  {
    name: "Browse with a notice and a mod error",
    shot: "browse-notice-error",
    core: () => contentCore(),
    open: async (page) => {
      await noticeAndError(page);
      await page.getByRole("tab", { name: "Browse Modrinth" }).click();
      await page.locator('[data-hit="hit-11"]').waitFor();
    },
  },
  {
    name: "the mod details of a hit with a link in its description",
    shot: "mod-details",
    core: () => contentCore(),
    open: async (page) => {
      await openContent(page);
      await page.getByRole("tab", { name: "Browse Modrinth" }).click();
      await page.locator('[data-hit="hit-0"]').getByRole("button").nth(1).click();
      await page.getByTestId("mod-details-layer").waitFor();
    },
  },
  {
    name: "the Play tab with long server addresses",
    shot: "play-servers",
    core: () => contentCore(),
    open: async (page) => {
      await page.locator('[data-rail-profile="p1"]').click();
      await page.getByRole("tab", { name: "Play" }).click();
      await page.getByText("Friends", { exact: true }).waitFor();
    },
  },
  {
    name: "Library cards with compiler errors",
    shot: "library-compiler-error",
    // The middle of the shot: the failed fixes' blocks side by side.
    shotAt: '[data-generation="g2"] [data-testid="iteration-block"]',
    core: () => ({ answers: libraryCore() }),
    open: async (page) => {
      await page.locator('[data-testid="iteration-block"][data-status="failed"]').nth(1).waitFor();
      await page.locator('[data-testid="mod-card"][data-generation="g3"]').getByTestId("main-button").click();
      await page.getByTestId("card-error").waitFor();
    },
  },
  {
    name: "the crash dialog with a long description",
    shot: "crash-dialog-long-description",
    core: () => ({ answers: libraryCore() }),
    open: async (page, torv) => {
      await page.getByTestId("mod-card").first().waitFor();
      await torv.emitWhenHeard("crash-detected", {
        instance_id: "inst-3",
        generation_id: "g3",
        prior_version: 3,
        mod_side: "CLIENT",
        log_tail: "x".repeat(4096),
        crash_summary: {
          exception: `java.lang.NoSuchMethodError: ${LONG_CLASS}.create()`,
          description: `Rendering entity in world at ${LONG_CLASS}$RenderContext${"$Frame".repeat(8)}`,
          mc_version: "1.21.4",
          timestamp: null,
        },
      });
      await page.getByTestId("crash-dialog").waitFor();
    },
  },
  {
    name: "the Assistant with a path in the person's message",
    shot: "assistant-path",
    core: () => ({
      answers: quietCore({
        get_quillory_account: { result: ME },
        get_quillory_access_token: { result: "tok-1" },
        get_mod_library: { result: [] },
        list_iterations: { result: [] },
        resume_iteration_polls: { result: null },
      }),
      routes: { [CHAT]: sse({ type: "text", delta: "That folder holds the mod. I can read it once you pick it as the scope." }, "[DONE]") },
    }),
    open: async (page, torv) => {
      await torv.setAnswer("get_app_config", { result: { ...APP_CONFIG, buildloft_url: torv.url.replace(/\/$/, "") } });
      await page.getByRole("button", { name: "Open Ozzle" }).click();
      const box = page.getByPlaceholder(/Ask Ozzle/);
      await box.fill(`Why does ${LONG_PATH.slice(0, 78)} not load?`);
      await box.press("Enter");
      await page.getByTestId("assistant-bubble").getByText(/pick it as the scope\./).waitFor();
    },
  },
  {
    name: "Experiences with a title without blanks and a long summary",
    shot: "experiences",
    core: () => ({
      answers: quietCore({
        get_quillory_account: { result: ME },
        list_experiences: {
          result: [
            {
              experience_id: "e1",
              name: "TheGreatBrambleflitAdventureRemasteredXL42",
              summary: `A long adventure through the brambles with friends, new mobs, new biomes and a story; the changelog lives at ${LONG_URL} and the wiki beside it.`,
              loader: "fabric",
              mc_version: "1.21.4",
              revision_id: "r2",
              mod_count: 48,
              total_bytes: 512_000_000,
              role: "web",
              origin: "packs.some-very-long-community-hosting-domain.example",
              updated_at: "2026-12-01T00:00:00Z",
              installed_revision_id: null,
              profile_id: null,
              needs_update: false,
            },
          ],
        },
        list_trusted_web_origins: { result: [] },
      }),
    }),
    open: async (page) => {
      await page.locator("nav").getByRole("button", { name: "Experiences" }).click();
      await page.locator('[data-experience="e1"]').waitFor();
    },
  },
  {
    name: "a long log file",
    shot: "log-file",
    core: () => ({
      answers: quietCore({
        list_profiles: { result: [profile("p1", "My Fabric Pack")] },
        get_profile_logs: { result: [{ path: "/data/profiles/p1/logs/latest.log", name: "latest.log", size: 2_400_000, is_crash_report: false }] },
        read_log_file: {
          result: Array.from({ length: 2000 }, (_, i) => `[12:00:${String(i % 60).padStart(2, "0")}] [Render thread/INFO]: Loaded ${LONG_CLASS} from ${LONG_PATH}`).join("\n"),
        },
      }),
    }),
    open: async (page) => {
      await page.locator("nav").getByRole("button", { name: "Logs" }).click();
      await page.locator('[data-log-source="My Fabric Pack"]').click();
      await page.locator('[data-log-file="latest.log"]').click();
      await page.getByTestId("log-text").waitFor();
    },
  },
];

/** Whatever breaks in the window as it is drawn now, as readable lines (empty when all holds). */
function pageFaults() {
  const faults = [];
  const clean = (t) => (t ?? "").replace(/\s+/g, " ").trim();
  const name = (e) => clean(e.getAttribute("aria-label") || e.dataset.testid || e.textContent || e.tagName).slice(0, 60);
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 1 && r.height > 1 && getComputedStyle(e).visibility !== "hidden";
  };
  const scrolls = (v) => v === "auto" || v === "scroll";
  const boxes = [...document.body.querySelectorAll("*")].filter(shown);
  const focusable = 'button, a[href], input, textarea, select, [tabindex]:not([tabindex="-1"])';
  const nearestScroller = (e) => {
    for (let p = e.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (scrolls(s.overflowY) || scrolls(s.overflowX)) return p;
    }
    return null;
  };

  /** The box a text is laid out in: its nearest element that is not inline. */
  const ownBox = (t) => {
    let box = t.parentElement;
    while (box.parentElement && /^(inline|contents)$/.test(getComputedStyle(box).display)) box = box.parentElement;
    return box;
  };

  const doc = document.scrollingElement;
  if (doc.scrollWidth > doc.clientWidth + 1) faults.push(`the page scrolls sideways: ${doc.scrollWidth} > ${doc.clientWidth}`);
  for (const e of boxes) {
    const s = getComputedStyle(e);
    if (scrolls(s.overflowX) && e.scrollWidth > e.clientWidth + 1) faults.push(`"${name(e)}" scrolls sideways: ${e.scrollWidth} > ${e.clientWidth}`);

    // Cut text keeps its full text on hover.
    const cutSideways = s.textOverflow === "ellipsis" && s.overflowX !== "visible" && e.scrollWidth > e.clientWidth + 1;
    const cutLines = s.webkitLineClamp !== "none" && e.scrollHeight > e.clientHeight + 1;
    // The tooltip a pointer over it shows is the nearest title around it.
    const tooltip = e.closest("[title]")?.getAttribute("title") ?? null;
    if ((cutSideways || cutLines) && clean(tooltip) !== clean(e.textContent))
      faults.push(`"${name(e)}" is cut without its full text on hover (tooltip: ${JSON.stringify(tooltip)})`);

    // A list that scrolls inside its card shows its first two rows whole and at least half of the third.
    if (e !== document.querySelector("main") && scrolls(s.overflowY)) {
      const rows = [...e.querySelectorAll("li")].filter((r) => shown(r) && nearestScroller(r) === e);
      if (rows.length > 0) {
        const top = rows[0].getBoundingClientRect().top;
        const last = rows[Math.min(3, rows.length) - 1].getBoundingClientRect();
        const needed = (rows.length < 3 ? last.bottom : last.top + last.height / 2) - top;
        if (e.clientHeight < needed - 1) faults.push(`"${name(rows[0].closest("[aria-label]") ?? e)}" shows ${Math.round(e.clientHeight)} of the ${Math.round(needed)} px its first rows need`);
      }
    }

    // A box that scrolls and holds no control is a Tab stop of its own, with a name.
    const overflows = e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1;
    if ((scrolls(s.overflowY) || scrolls(s.overflowX)) && overflows && !e.querySelector(focusable)) {
      const labelled = e.getAttribute("aria-labelledby");
      const accessibleName = clean(e.getAttribute("aria-label") || (labelled && document.getElementById(labelled)?.textContent));
      if (e.getAttribute("tabindex") !== "0" || !accessibleName) faults.push(`"${name(e)}" scrolls but is no named Tab stop`);
    }

    // A button's label stays on one line.
    if (e.tagName === "BUTTON") {
      const middles = [];
      const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      for (let t = walk.nextNode(); t; t = walk.nextNode()) {
        if (!t.textContent.trim() || ownBox(t) !== e) continue;
        const range = document.createRange();
        range.selectNodeContents(t);
        for (const r of range.getClientRects()) if (r.width > 0) middles.push(r.top + r.height / 2);
      }
      if (middles.length > 1 && Math.max(...middles) - Math.min(...middles) > 8) faults.push(`"${name(e)}" wraps its label`);
    }
  }

  // Text stays inside the boxes that hold it: it wraps, or a box cuts it with "…". Walked outwards from the
  // text's own box, as a box that grows with its text can still push it out of the card around it; the
  // walk ends at the first box that clips (what lies beyond is not drawn) or that is placed on its own.
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t = walk.nextNode(); t; t = walk.nextNode()) {
    if (!t.textContent.trim() || !t.parentElement || !shown(t.parentElement)) continue;
    const range = document.createRange();
    range.selectNodeContents(t);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    if (rects.length === 0) continue;
    const left = Math.min(...rects.map((r) => r.left));
    const right = Math.max(...rects.map((r) => r.right));
    const text = clean(t.textContent).slice(0, 60);
    for (let box = ownBox(t); box && box !== document.body; box = box.parentElement) {
      const s = getComputedStyle(box);
      const b = box.getBoundingClientRect();
      const out = Math.max(right - b.right, b.left - left);
      if (out > 1) {
        // A box that scrolls is reported above; one that cuts needs its "…".
        if (s.overflowX === "visible") faults.push(`text runs ${Math.round(out)} px out of its box: "${text}"`);
        else if (!scrolls(s.overflowX) && s.textOverflow !== "ellipsis") faults.push(`text is cut without "…": "${text}"`);
        break;
      }
      if (s.overflowX !== "visible" || /^(absolute|fixed)$/.test(s.position)) break;
    }
  }
  return [...new Set(faults)];
}

describe("text from outside at the window's sizes", () => {
  for (const state of STATES) {
    it(`${state.name} holds together at ${SIZES.map((s) => s.join("x")).join(" and ")}`, PAGE_TEST, async () => {
      const [first] = SIZES;
      const core = state.core();
      // Without the entry animations, what is measured is where things come to rest.
      const torv = await openTorv({
        viewport: { width: first[0], height: first[1] },
        reducedMotion: "reduce",
        ...core,
        onInvoke: () => ({ result: [] }),
      });
      try {
        await state.open(torv.page, torv);
        const faults = [];
        for (const [width, height] of SIZES) {
          await torv.page.setViewportSize({ width, height });
          await torv.page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
          for (const f of await torv.page.evaluate(pageFaults)) faults.push(`${width}x${height}: ${f}`);
          // The page from its top, and its end when it scrolls, where a short window puts the lists.
          await torv.page.evaluate(() => (document.querySelector("main").scrollTop = 0));
          await torv.screenshot(`overflow-${state.shot}-${width}x${height}.png`);
          const scrolls = await torv.page.evaluate(() => {
            const main = document.querySelector("main");
            main.scrollTop = main.scrollHeight;
            return main.scrollTop > 0;
          });
          if (scrolls) await torv.screenshot(`overflow-${state.shot}-${width}x${height}-end.png`);
          if (state.shotAt) {
            await torv.page.locator(state.shotAt).evaluate((e) => e.scrollIntoView({ block: "center" }));
            await torv.screenshot(`overflow-${state.shot}-${width}x${height}-detail.png`);
          }
        }
        assert.deepEqual(faults, []);
      } finally {
        await torv.close();
      }
    });
  }
});
