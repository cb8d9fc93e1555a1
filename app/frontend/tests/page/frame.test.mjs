// The frame as far as it is built: document, theme, fonts, named styles and the Wordmark.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, statSync } from "node:fs";
import { PAGE_TEST, openTorv } from "./harness.mjs";
import { APP_CONFIG, quietCore } from "./fixtures.mjs";

describe("frame", () => {
  let torv;
  before(async () => {
    torv = await openTorv({ answers: quietCore() });
    await torv.page.evaluate(() => document.fonts.ready);
  }, PAGE_TEST);
  after(async () => {
    await torv?.close();
  }, PAGE_TEST);

  it("is the dark document titled Torv", PAGE_TEST, async () => {
    const doc = await torv.page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      bodyBg: getComputedStyle(document.body).backgroundColor,
      bodyInline: document.body.style.backgroundColor,
      bodyClass: document.body.className,
      overflow: getComputedStyle(document.body).overflow,
      scheme: getComputedStyle(document.documentElement).colorScheme,
      rootChildren: document.getElementById("root")?.childElementCount ?? 0,
      font: getComputedStyle(document.body).fontFamily,
    }));
    assert.equal(doc.title, "Torv");
    assert.equal(doc.lang, "en");
    assert.equal(doc.bodyBg, "rgb(10, 10, 10)");
    assert.equal(doc.bodyInline, "rgb(10, 10, 10)");
    assert.match(doc.bodyClass, /bg-\[#0a0a0a\]/);
    assert.equal(doc.overflow, "hidden");
    assert.equal(doc.scheme, "dark");
    assert.ok(doc.rootChildren > 0, "App is mounted into #root");
    assert.match(doc.font, /^"Inter Variable", ui-sans-serif, system-ui, sans-serif/);
  });

  it("renders the Wordmark in the sidebar header", PAGE_TEST, async () => {
    const mark = await torv.page.evaluate(() => {
      const root = document.querySelector('[data-wordmark="md"]');
      const svg = root.querySelector("svg");
      const text = root.querySelector("span");
      // The resting look: the flare that a timer switches on for a moment of each cycle is taken off
      // for the reading (the flare has a test of its own below, on the fake clock).
      text.removeAttribute("data-glitch");
      const cs = getComputedStyle(text);
      return {
        paths: [...svg.querySelectorAll("path")].map((p) => [p.getAttribute("d"), p.getAttribute("fill-rule")]),
        markSize: [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height],
        gap: getComputedStyle(root).columnGap,
        shown: text.innerText,
        family: cs.fontFamily,
        size: cs.fontSize,
        weight: cs.fontWeight,
        spacing: cs.letterSpacing,
        select: cs.userSelect,
        color: cs.color,
        animation: cs.animationName,
        shadow: cs.textShadow,
        dragRegion: root.parentElement.hasAttribute("data-torv-drag-region"),
      };
    });
    assert.deepEqual(mark.paths, [
      ["M0 0H28V28H8V40H0ZM8 8H20V20H8Z", "evenodd"],
      ["M32 32H40V40H32Z", null],
    ]);
    assert.deepEqual(mark.markSize, [18, 18]);
    assert.equal(mark.gap, "10px");
    assert.equal(mark.shown, "TORV");
    assert.match(mark.family, /^"JetBrains Mono Variable"/);
    assert.equal(mark.size, "15px");
    assert.equal(mark.weight, "500");
    assert.equal(mark.spacing, "4.8px");
    assert.equal(mark.select, "none");
    assert.equal(mark.color, "rgb(255, 255, 255)");
    // The flare comes from a timer (below), not from an animation ticking every frame.
    assert.equal(mark.animation, "none");
    assert.match(mark.shadow, /rgba\(139, 92, 246, 0\.6\)/);
    assert.ok(mark.dragRegion, "the header is a drag region");
  });

  it("loads the three variable fonts from the embedded files only", PAGE_TEST, async () => {
    const fonts = await torv.page.evaluate(async () => {
      const probe = ["Inter Variable", "JetBrains Mono Variable", "Fraunces Variable"];
      const loaded = {};
      for (const family of probe) {
        const faces = await document.fonts.load(`400 16px "${family}"`, "Torv");
        loaded[family] = faces.length;
      }
      await document.fonts.load(`italic 400 16px "Fraunces Variable"`, "Torv");
      const faces = [...document.fonts].map((f) => ({ family: f.family, style: f.style, status: f.status }));
      return { loaded, faces };
    });
    for (const [family, count] of Object.entries(fonts.loaded)) assert.ok(count > 0, `${family} loaded`);
    const count = (family) => fonts.faces.filter((f) => f.family === `"${family}"` || f.family === family).length;
    assert.equal(count("Inter Variable"), 7);
    assert.equal(count("JetBrains Mono Variable"), 6);
    assert.equal(count("Fraunces Variable"), 6);
    assert.ok(
      fonts.faces.some((f) => f.family.includes("Fraunces") && f.style === "italic" && f.status === "loaded"),
      "the italic display face loads",
    );
    const origin = new URL(torv.url).origin;
    const foreign = torv.requests.filter((u) => !u.startsWith(origin) && !u.startsWith("data:"));
    assert.deepEqual(foreign, [], "nothing is fetched from outside the embedded files");
    assert.ok(torv.requests.some((u) => /\/assets\/inter-latin-wght-normal-.*\.woff2$/.test(u)));
  });

  it("shows the version from get_app_config in the footer", PAGE_TEST, async () => {
    await torv.page.waitForFunction(() =>
      document.querySelector('[data-testid="footer-version"]')?.textContent === "Torv v0.1.62",
    );
    // The Library start page reads the configuration too; every call is made without arguments.
    const calls = await torv.callsOf("get_app_config");
    assert.ok(calls.length > 0);
    for (const call of calls) assert.deepEqual(call.args, {});
  });

  it("marks the active navigation item and follows a click", PAGE_TEST, async () => {
    const active = () =>
      torv.page.evaluate(() => {
        const el = document.querySelector('nav [aria-current="page"]');
        return { label: el?.textContent, accent: el?.classList.contains("thread-accent-v") };
      });
    assert.deepEqual(await active(), { label: "Library", accent: true });
    await torv.page.getByRole("button", { name: "Instances" }).click();
    assert.deepEqual(await active(), { label: "Instances", accent: true });
    assert.equal(await torv.page.locator("main").getAttribute("data-page"), "profiles");
  });

  it("defines the named styles the pages use", PAGE_TEST, async () => {
    const styles = await torv.page.evaluate(() => {
      const probe = (cls, tag = "div") => {
        const el = document.createElement(tag);
        el.className = cls;
        el.textContent = "Probe";
        document.body.appendChild(el);
        const cs = getComputedStyle(el);
        const before = getComputedStyle(el, "::before");
        const out = {
          bg: cs.backgroundColor,
          border: cs.borderTopColor,
          shadow: cs.boxShadow,
          blur: cs.backdropFilter,
          family: cs.fontFamily,
          variation: cs.fontVariationSettings,
          spacing: cs.letterSpacing,
          size: cs.fontSize,
          transform: cs.textTransform,
          ligatures: cs.fontVariantLigatures,
          animation: cs.animationName,
          duration: cs.animationDuration,
          beforeWidth: before.width,
          beforeBg: before.backgroundImage,
          bgImage: cs.backgroundImage,
          bgSize: cs.backgroundSize,
        };
        el.remove();
        return out;
      };
      return {
        surface2: probe("surface-2"),
        surface3: probe("surface-3"),
        mono: probe("qy-mono"),
        display: probe("qy-display"),
        eyebrow: probe("qy-eyebrow"),
        accent: probe("thread-accent-v"),
        pulse: probe("animate-torv-pulse"),
        grid: probe("qy-grid"),
        panelIn: probe("profile-panel-in"),
      };
    });
    assert.equal(styles.surface2.bg, "rgb(18, 18, 18)");
    assert.equal(styles.surface2.border, "rgba(255, 255, 255, 0.06)");
    assert.match(styles.surface2.shadow, /inset/);
    assert.equal(styles.surface3.bg, "rgba(20, 20, 20, 0.92)");
    assert.equal(styles.surface3.blur, "blur(28px)");
    assert.match(styles.mono.family, /^"JetBrains Mono Variable", ui-monospace, SFMono-Regular, monospace/);
    assert.equal(styles.mono.ligatures, "none");
    assert.match(styles.display.family, /^"Fraunces Variable", ui-serif, Georgia, serif/);
    // The browser may list the axes in its own order.
    assert.deepEqual(styles.display.variation.split(", ").sort(), ['"SOFT" 50', '"WONK" 0', '"opsz" 144']);
    assert.equal(styles.eyebrow.size, "11px");
    assert.equal(styles.eyebrow.transform, "uppercase");
    assert.equal(styles.eyebrow.beforeWidth, "24px");
    assert.equal(styles.accent.beforeWidth, "2px");
    assert.match(styles.accent.beforeBg, /linear-gradient\(rgb\(129, 140, 248\), rgb\(99, 102, 241\)\)/);
    assert.deepEqual([styles.pulse.animation, styles.pulse.duration], ["torv-pulse", "2.6s"]);
    assert.equal(styles.grid.bgSize, "64px 64px, 64px 64px");
    assert.equal(styles.panelIn.animation, "profile-panel-in");
  });

  it("keeps blurs and per-frame fades off a moving pointer's path when painted on the CPU", PAGE_TEST, async () => {
    await torv.page.locator("nav").getByRole("button", { name: "Library" }).click();
    await torv.page.getByRole("region", { name: "Brambleflit promotion" }).waitFor();
    const seen = await torv.page.evaluate(() => {
      const probe = (cls, tag = "div") => {
        const el = document.createElement(tag);
        el.className = cls;
        document.body.appendChild(el);
        const cs = getComputedStyle(el);
        const out = {
          property: cs.transitionProperty,
          timing: cs.transitionTimingFunction,
          contain: cs.contain,
          // The blur of each shadow: the third length of "<x> <y> <blur> <spread>".
          blurs: [...cs.boxShadow.matchAll(/(-?[\d.]+)px (-?[\d.]+)px ([\d.]+)px/g)].map((m) => Number(m[3])),
        };
        el.remove();
        return out;
      };
      const root = document.documentElement;
      const before = root.getAttribute("data-torv-render");
      root.setAttribute("data-torv-render", "direct");
      const direct = { card: probe("surface-2 surface-2-hover"), press: probe("press") };
      if (before === null) root.removeAttribute("data-torv-render");
      else root.setAttribute("data-torv-render", before);
      const promo = document.querySelector('[aria-label="Brambleflit promotion"]');
      return {
        card: probe("surface-2 surface-2-hover").property,
        press: probe("press").property,
        directCard: direct.card.timing,
        directPress: direct.press.timing,
        directCardBlurs: direct.card.blurs,
        field: probe("field", "input").contain,
        filtered: [...document.querySelectorAll("main *")]
          .filter((el) => getComputedStyle(el).filter !== "none")
          .map((el) => el.className.toString()),
        promoGlows: [...promo.querySelectorAll(".pointer-events-none")].map((el) => getComputedStyle(el).backgroundImage),
      };
    });
    const table = [
      ["the card's hover fades its fill and border, its shadow changes at once", seen.card, "background-color, border-color"],
      ["without a GPU the card's fade moves in two steps", seen.directCard, /^steps\(2, (jump-)?start\)$/],
      ["press fades the ground and the border, its text colour changes at once", seen.press, "transform, background-color, border-color"],
      ["without a GPU the colours of press move in two steps", seen.directPress, /^ease, (steps\(2, (jump-)?start\)(, )?){2}$/],
      ["without a GPU the card's shadows are drawn without a blur", seen.directCardBlurs, [0, 0, 0, 0]],
      ["a text field keeps its layout to itself", seen.field, /size.*layout|layout.*size/],
      ["nothing on the start page is drawn through a filter", seen.filtered, []],
    ];
    for (const [what, got, want] of table) {
      if (want instanceof RegExp) assert.match(String(got), want, what);
      else assert.deepEqual(got, want, what);
    }
    // The promo's two glows are still there, drawn as gradients.
    assert.equal(seen.promoGlows.length, 2);
    for (const glow of seen.promoGlows) assert.match(glow, /^radial-gradient\(/);
  });

  it("has no console errors and writes a screenshot", PAGE_TEST, async () => {
    assert.deepEqual(torv.consoleErrors, []);
    const path = await torv.screenshot("frontend-frame.png");
    assert.ok(existsSync(path) && statSync(path).size > 1000);
  });
});

describe("frame without a version", () => {
  it("leaves the version off when get_app_config fails", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: { get_app_config: { error: "Database error: locked" } } });
    try {
      await torv.waitForCall("get_app_config");
      const footer = torv.page.locator('[data-testid="footer-version"]');
      assert.equal(await footer.textContent(), "Torv");
    } finally {
      await torv.close();
    }
  });
});

// Every endless animation the pages use, made on a probe element so that the test needs no page state.
const ENDLESS = ["animate-torv-pulse", "animate-spin", "animate-pulse"];
const endlessStyles = (page) =>
  page.evaluate((classes) => {
    const out = {};
    for (const cls of classes) {
      const el = document.createElement("span");
      el.className = cls;
      document.body.appendChild(el);
      const s = getComputedStyle(el);
      out[cls] = [s.animationName, s.animationPlayState];
      el.remove();
    }
    return out;
  }, ENDLESS);

describe("idle window", () => {
  it("pauses the endless animations while the window is blurred or hidden", PAGE_TEST, async () => {
    const torv = await openTorv({ answers: quietCore() });
    const { page } = torv;
    try {
      const states = async () => Object.values(await endlessStyles(page)).map(([name, state]) => [name !== "none", state]);
      const running = ENDLESS.map(() => [true, "running"]);
      const paused = ENDLESS.map(() => [true, "paused"]);
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      assert.deepEqual(await states(), running);
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      assert.deepEqual(await states(), paused);
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      assert.deepEqual(await states(), running);
      await page.evaluate(() => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
        document.dispatchEvent(new Event("visibilitychange"));
      });
      assert.deepEqual(await states(), paused);
      await page.evaluate(() => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
        document.dispatchEvent(new Event("visibilitychange"));
      });
      assert.deepEqual(await states(), running);
    } finally {
      await torv.close();
    }
  });
});

describe("wordmark flare", () => {
  it("strengthens the shadow from 88 % to 92 % of each 4.8 s cycle, and not while the window is quiet", PAGE_TEST, async () => {
    const torv = await openTorv({ clock: true, answers: quietCore() });
    const { page } = torv;
    try {
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      const look = () =>
        page.evaluate(() => {
          const text = document.querySelector('[data-wordmark="md"] .bl-logo-text');
          return [text.hasAttribute("data-glitch"), getComputedStyle(text).textShadow.includes("0.85")];
        });
      // The sidebar's wordmark and the quiet timer start with the page, at the clock's paused time.
      const steps = [
        [4100, [false, false]],
        [200, [true, true]], // 4300 ms
        [200, [false, false]], // 4500 ms
        [4600, [true, true]], // 9100 ms: the second cycle's flare
        [9600, [false, false]], // 18700 ms: the fourth cycle's, quiet since 10 s
      ];
      for (const [ms, want] of steps) {
        await page.clock.runFor(ms);
        assert.deepEqual(await look(), want, `after ${ms} ms more`);
      }
      // An input ends the quiet; the next cycle flares again.
      await page.evaluate(() => window.dispatchEvent(new Event("pointermove")));
      await page.clock.runFor(4800);
      assert.deepEqual(await look(), [true, true]);
    } finally {
      await torv.close();
    }
  });
});

describe("reduced motion", () => {
  it("runs no endless animation", PAGE_TEST, async () => {
    const torv = await openTorv({ reducedMotion: "reduce", answers: quietCore() });
    try {
      const names = Object.values(await endlessStyles(torv.page)).map(([name]) => name);
      assert.deepEqual(names, ENDLESS.map(() => "none"));
    } finally {
      await torv.close();
    }
  });

  it("switches off the wordmark's shadow and pulse", PAGE_TEST, async () => {
    const torv = await openTorv({ reducedMotion: "reduce", answers: { get_app_config: { result: APP_CONFIG } } });
    try {
      const cs = await torv.page.evaluate(() => {
        const text = document.querySelector(".bl-logo-text");
        // Even in the middle of a flare.
        text.setAttribute("data-glitch", "");
        const s = getComputedStyle(text);
        return { animation: s.animationName, shadow: s.textShadow };
      });
      assert.deepEqual(cs, { animation: "none", shadow: "none" });
      const others = await torv.page.evaluate(() =>
        ["profile-panel-in", "content-result-card"].map((cls) => {
          const el = document.createElement("div");
          el.className = cls;
          document.body.appendChild(el);
          const s = getComputedStyle(el);
          const out = [cls, s.animationName, s.transitionDuration];
          el.remove();
          return out;
        }),
      );
      assert.deepEqual(others, [
        ["profile-panel-in", "none", "0s"],
        ["content-result-card", "none", "0s"],
      ]);
      await torv.screenshot("frontend-frame-reduced-motion.png");
    } finally {
      await torv.close();
    }
  });
});
