import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, type Rollup } from "vite";
import { deferChunks, deferredChunks, rewriteImports } from "../../scripts/deferred-chunks";

let dir: string;
beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "torv-defer-"));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

// Node has no blob: URLs; the same text as a data: URL is a module it can import. Like a blob: URL,
// each one is new (the fragment), so a text turned into a URL twice would be two modules.
const RUNNER = `
let made = 0;
globalThis.Blob = class { constructor(parts) { this.text = parts.join(""); } };
URL.createObjectURL = (blob) => "data:text/javascript;base64," + Buffer.from(blob.text).toString("base64") + "#" + ++made;
await import(process.argv[2]);
console.log(JSON.stringify(await globalThis.run()));
`;

describe("deferred chunks", () => {
  it("keeps one script whose lazy modules share the entry's live bindings and each other's instances", async () => {
    const files: Record<string, string> = {
      "shared.js": "export let count = 0; export function bump() { count += 1; }",
      // The entry changes `count` after the lazy chunk has loaded: a live binding sees the change.
      "entry.js": `import { bump } from "./shared.js";
        globalThis.run = async () => {
          const a = await import("./lazy-a.js");
          bump();
          const b = await a.loadB();
          return { seenByA: a.seen(), seenByB: b.fromB.count, sameA: b.fromB.tag === a.tag, again: (await import("./lazy-a.js")) === a };
        };`,
      "lazy-a.js": `import { count } from "./shared.js";
        export const tag = {}; export const seen = () => count; export const loadB = () => import("./lazy-b.js");`,
      // Statically imports the other lazy chunk: it must get the same module, not a second copy.
      "lazy-b.js": `import { tag } from "./lazy-a.js"; import { count } from "./shared.js";
        export const fromB = { get count() { return count; }, tag };`,
    };
    for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
    const out = (await build({
      root: dir,
      configFile: false,
      logLevel: "silent",
      plugins: [deferredChunks()],
      build: { write: false, modulePreload: false, rolldownOptions: { input: join(dir, "entry.js") } },
    })) as Rollup.RollupOutput;
    const chunks = out.output.filter((o) => o.type === "chunk");
    expect(chunks.map((c) => c.fileName)).toEqual([expect.stringMatching(/^assets\/entry-.*\.js$/)]);
    const entry = join(dir, "entry.mjs");
    writeFileSync(entry, chunks[0].code);
    writeFileSync(join(dir, "runner.mjs"), RUNNER);
    const result = JSON.parse(execFileSync(process.execPath, [join(dir, "runner.mjs"), `file://${entry}`], { encoding: "utf8" }));
    expect(result).toEqual({ seenByA: 1, seenByB: 1, sameA: true, again: true });
  });

  it("turns every form of import into a slot or a resolver call, and leaves the rest of the code alone", () => {
    const code = [
      'import "./index.js";',
      "import{a as b}from'./index.js';",
      'export{c}from"./b.js";',
      'export*from"./b.js";',
      'const l=()=>import("./b.js"),e=()=>import(`./index.js`);',
      "function F(){if(!new.target)throw 0}",
    ].join("");
    const { parts, staticDeps } = rewriteImports(code, "assets/a.js", "assets/index.js", new Set(["assets/a.js", "assets/b.js"]));
    expect(parts).toEqual([
      "import ",
      "",
      ";import{a as b}from",
      "",
      ";export{c}from",
      "assets/b.js",
      ";export*from",
      "assets/b.js",
      ';const l=()=>import(globalThis.__torvChunkUrl("assets/b.js")),e=()=>import(globalThis.__torvChunkUrl(""));function F(){if(!new.target)throw 0}',
    ]);
    expect(staticDeps).toEqual(["assets/b.js", "assets/b.js"]);
  });

  it.each([
    ["import.meta in a lazy chunk", [{ fileName: "assets/a.js", code: "export const u = import.meta.url;" }], /import\.meta/],
    [
      "lazy chunks importing each other",
      [
        { fileName: "assets/a.js", code: 'import { y } from "./b.js"; export const x = y;' },
        { fileName: "assets/b.js", code: 'import { x } from "./a.js"; export const y = x;' },
      ],
      /import each other statically/,
    ],
    ["a computed import()", [{ fileName: "assets/a.js", code: "export const f = (n) => import(n);" }], /computed/],
    ["an import from outside the bundle", [{ fileName: "assets/a.js", code: 'import "./other.js";' }], /cannot defer/],
  ])("refuses %s", (_name, lazy, message) => {
    expect(() => deferChunks({ fileName: "assets/index.js", code: 'import("./a.js");' }, lazy)).toThrow(message);
  });
});
