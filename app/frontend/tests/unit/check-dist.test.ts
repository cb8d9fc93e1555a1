import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
// @ts-expect-error plain ES module without types
import { checkDist, EXPECTED_FONTS } from "../../scripts/check-dist.mjs";

let dir: string;

// Builds a dist that looks like a correct build: 21 files referencing each other.
function writeGoodDist() {
  mkdirSync(join(dir, "assets"));
  const fonts = (EXPECTED_FONTS as string[]).map((f, i) => `assets/${f}-${String(i).padStart(8, "A")}.woff2`);
  for (const f of fonts) writeFileSync(join(dir, f), "wOF2");
  writeFileSync(
    join(dir, "assets/index-Ab_3-xYz.css"),
    fonts.map((f) => `@font-face{src:url(/${f})}`).join("") + "@font-face{src:url(data:font/woff2;base64,AAAA)}",
  );
  writeFileSync(join(dir, "assets/index-Qq9_zz-1.js"), "console.log(1)");
  writeFileSync(
    join(dir, "index.html"),
    '<script type="module" src="/assets/index-Qq9_zz-1.js"></script><link href="/assets/index-Ab_3-xYz.css">',
  );
  return fonts;
}

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "torv-dist-"));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

describe("check-dist", () => {
  it("accepts exactly the 21 files", () => {
    writeGoodDist();
    expect(checkDist(dir)).toEqual([]);
    expect(EXPECTED_FONTS).toHaveLength(18);
  });

  const BROKEN: [string, (fonts: string[]) => void, RegExp][] = [
    ["a source map", () => writeFileSync(join(dir, "assets/index-Qq9_zz-1.js.map"), "{}"), /unexpected file assets\/index-Qq9_zz-1\.js\.map/],
    ["a woff fallback", () => writeFileSync(join(dir, "assets/inter-latin-wght-normal-AAAAAAAA.woff"), "x"), /unexpected file .*\.woff$/],
    ["a missing font", (fonts) => rmSync(join(dir, fonts[3])), /font .* is missing/],
    ["a second script", () => writeFileSync(join(dir, "assets/index-Zz9_zz-1.js"), "x"), /one script bundle, found 2/],
    ["a stray asset", () => writeFileSync(join(dir, "favicon.svg"), "<svg/>"), /unexpected file favicon\.svg/],
    ["a font the stylesheet does not use", (fonts) => writeFileSync(join(dir, "assets/index-Ab_3-xYz.css"), `url(/${fonts[0]})`),
      /does not reference/],
    ["a stylesheet pointing elsewhere", (fonts) =>
      writeFileSync(join(dir, "assets/index-Ab_3-xYz.css"), fonts.map((f) => `url(/${f})`).join("") + "url(https://fonts.example/x.woff2)"),
      /refers to https:\/\/fonts\.example/],
    ["a script with a character past ASCII", () => writeFileSync(join(dir, "assets/index-Qq9_zz-1.js"), 'x("Loading\u2026")'),
      /non-ASCII character \(U\+2026\) at 10/],
  ];
  it.each(BROKEN)("refuses %s", (_label, breakIt, problem) => {
    const fonts = writeGoodDist();
    breakIt(fonts);
    const problems: string[] = checkDist(dir);
    expect(problems.some((p) => problem.test(p))).toBe(true);
  });
});
