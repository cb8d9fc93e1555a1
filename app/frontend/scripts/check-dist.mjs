// Fails the build unless dist/ holds exactly what the shell embeds: index.html, one script bundle, one
// stylesheet and the 18 WOFF2 font files, nothing else (no source maps, no woff fallbacks, no stray
// assets). Also checks that the page references the script and the stylesheet, and the stylesheet every
// font file, so the shell's table and the page agree, and that the script is pure ASCII.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

// Vite's content hash: eight characters of base64url.
const HASH = "[A-Za-z0-9_-]{8}";

// family-subset-axes-style: the font files that must be in assets/, one each.
export const EXPECTED_FONTS = [
  ...["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"].map(
    (s) => `inter-${s}-wght-normal`,
  ),
  ...["latin", "latin-ext", "cyrillic", "greek", "vietnamese"].map((s) => `jetbrains-mono-${s}-wght-normal`),
  ...["latin", "latin-ext", "vietnamese"].flatMap((s) => [
    `fraunces-${s}-full-normal`,
    `fraunces-${s}-full-italic`,
  ]),
];

// Paths relative to `root`, with "/" separators.
function listFiles(root, dir = root) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...listFiles(root, path));
    else out.push(relative(root, path).split(sep).join("/"));
  }
  return out;
}

/** Returns the problems found in `distDir` (empty when it is right). */
export function checkDist(distDir) {
  const problems = [];
  let files;
  try {
    files = listFiles(distDir).sort();
  } catch (e) {
    return [`cannot read ${distDir}: ${e.message}`];
  }

  const scripts = files.filter((f) => new RegExp(`^assets/index-${HASH}\\.js$`).test(f));
  const styles = files.filter((f) => new RegExp(`^assets/index-${HASH}\\.css$`).test(f));
  const fonts = new Map();
  for (const f of files) {
    const m = new RegExp(`^assets/(.+)-${HASH}\\.woff2$`).exec(f);
    if (m && EXPECTED_FONTS.includes(m[1])) fonts.set(m[1], f);
  }

  if (!files.includes("index.html")) problems.push("index.html is missing");
  if (scripts.length !== 1) problems.push(`expected one script bundle, found ${scripts.length}`);
  if (styles.length !== 1) problems.push(`expected one stylesheet, found ${styles.length}`);
  for (const font of EXPECTED_FONTS) if (!fonts.has(font)) problems.push(`font ${font} is missing`);

  const known = new Set(["index.html", ...scripts, ...styles, ...fonts.values()]);
  for (const f of files) if (!known.has(f)) problems.push(`unexpected file ${f}`);
  if (files.length !== 21) problems.push(`expected 21 files, found ${files.length}`);

  if (problems.length === 0) {
    const html = readFileSync(join(distDir, "index.html"), "utf8");
    for (const f of [...scripts, ...styles]) {
      if (!html.includes(`"/${f}"`)) problems.push(`index.html does not reference /${f}`);
    }
    // One character past ASCII makes the web engine hold and parse the whole script as 16-bit text.
    const script = readFileSync(join(distDir, scripts[0]), "utf8");
    const wide = /[\u0080-\uffff]/.exec(script);
    if (wide) problems.push(`the script bundle holds a non-ASCII character (U+${wide[0].codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}) at ${wide.index}`);
    const css = readFileSync(join(distDir, styles[0]), "utf8");
    for (const f of fonts.values()) {
      if (!css.includes(`url(/${f})`)) problems.push(`the stylesheet does not reference /${f}`);
    }
    const urls = [...css.matchAll(/url\(([^)]*)\)/g)].map((m) => m[1].replace(/^["']|["']$/g, ""));
    for (const u of urls) {
      if (u.startsWith("data:font/woff2;")) continue;
      if (!known.has(u.replace(/^\//, ""))) problems.push(`the stylesheet refers to ${u.slice(0, 80)}`);
    }
  }
  return problems;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const distDir = process.argv[2] ?? fileURLToPath(new URL("../dist", import.meta.url));
  const problems = checkDist(distDir);
  if (problems.length > 0) {
    console.error("check-dist: dist does not hold the 21 embedded files:");
    for (const p of problems) console.error("  - " + p);
    process.exit(1);
  }
  console.log("check-dist: dist holds the 21 embedded files");
}
