// The page ships as one script, yet most of it (the workspace behind the splash, the assistant's panel
// and its Markdown renderer) is only needed after the first screen. Bundled inline, the web engine
// still scans all of that code before it runs the first line; this plugin keeps such code as text.
//
// The bundle is split as usual at every `import()`. Each chunk the entry loads lazily is then removed
// from the output and carried inside the entry as a string, and the entry's `import()` of it becomes an
// import of a blob: URL made from that text on first use. The chunks stay real modules: their static
// imports point at the entry's own URL (already in the module map, so the same instance and live
// bindings) or at the blob URL of another deferred chunk; their own `import()` calls go through the same
// resolver. A string costs the engine a fraction of what the code it holds would cost to scan, and the
// chunk is compiled when it is first imported, exactly when the bundler's split would have fetched it.
import { posix } from "node:path";
import { parseAst, type Plugin, type Rollup } from "vite";

/** Global through which every rewritten `import()` finds the URL of a deferred chunk. */
export const RESOLVER = "__torvChunkUrl";

type Span = { start: number; end: number };
type Node = Span & { type: string; [key: string]: unknown };

// Every node of an ESTree in source order, depth first.
function* walk(node: unknown): Generator<Node> {
  if (Array.isArray(node)) {
    for (const n of node) yield* walk(n);
    return;
  }
  if (!node || typeof node !== "object") return;
  const n = node as Node;
  if (typeof n.type === "string") yield n;
  for (const [key, value] of Object.entries(n)) {
    if (key !== "type" && value && typeof value === "object") yield* walk(value);
  }
}

// The specifier of an import when it is a plain string (a literal or a template without holes).
function literalSpecifier(node: unknown): (Span & { value: string }) | null {
  const n = node as Node | null;
  if (n?.type === "Literal" && typeof n.value === "string") return { start: n.start, end: n.end, value: n.value };
  if (n?.type === "TemplateLiteral" && (n.expressions as unknown[]).length === 0) {
    const quasi = (n.quasis as { value: { cooked: string } }[])[0];
    return { start: n.start, end: n.end, value: quasi.value.cooked };
  }
  return null;
}

export type ChunkText = {
  /** Alternating code and the chunk each static import names ("" for the entry), starting and ending with code. */
  parts: string[];
  /** The deferred chunks this one imports statically. */
  staticDeps: string[];
};

/**
 * Rewrites one chunk's imports. Static imports of a bundle file become slots in `parts`; every
 * `import()` goes through the resolver. `fileName` and the targets are paths in the
 * bundle ("assets/x.js"); `deferred` holds the chunks carried as text.
 */
export function rewriteImports(
  code: string,
  fileName: string,
  entry: string,
  deferred: ReadonlySet<string>,
): ChunkText {
  const resolve = (spec: string, at: number) => {
    const target = posix.normalize(posix.join(posix.dirname(fileName), spec));
    if (!spec.startsWith(".") || (target !== entry && !deferred.has(target))) {
      throw new Error(`${fileName}: cannot defer an import of "${spec}" (offset ${at})`);
    }
    return target;
  };
  const edits: (Span & { dep?: string; text?: string })[] = [];
  for (const node of walk(parseAst(code))) {
    if (node.type === "MetaProperty" && (node.meta as { name: string }).name === "import") {
      // A deferred chunk runs from a blob: URL, where import.meta.url would not name the bundle.
      if (deferred.has(fileName)) throw new Error(`${fileName}: import.meta in a deferred chunk (offset ${node.start})`);
    } else if (node.type === "ImportExpression") {
      const spec = literalSpecifier(node.source);
      if (!spec) throw new Error(`${fileName}: import() of a computed specifier (offset ${node.start})`);
      const target = resolve(spec.value, spec.start);
      const name = JSON.stringify(target === entry ? "" : target);
      edits.push({ start: spec.start, end: spec.end, text: `globalThis.${RESOLVER}(${name})` });
    } else if (
      node.type === "ImportDeclaration" ||
      ((node.type === "ExportNamedDeclaration" || node.type === "ExportAllDeclaration") && node.source)
    ) {
      const spec = literalSpecifier(node.source);
      if (!spec) throw new Error(`${fileName}: unreadable import (offset ${node.start})`);
      const target = resolve(spec.value, spec.start);
      edits.push({ start: spec.start, end: spec.end, dep: target === entry ? "" : target });
    }
  }
  edits.sort((a, b) => a.start - b.start);
  const parts: string[] = [];
  const staticDeps: string[] = [];
  let code_ = "";
  let at = 0;
  for (const e of edits) {
    code_ += code.slice(at, e.start);
    at = e.end;
    if (e.text !== undefined) {
      code_ += e.text;
    } else {
      // The slot is filled with a quoted URL at run time.
      parts.push(code_, e.dep ?? "");
      if (e.dep) staticDeps.push(e.dep);
      code_ = "";
    }
  }
  parts.push(code_ + code.slice(at));
  return { parts, staticDeps };
}

// The URL of the deferred chunk `name`, made on first use as a blob: URL from its text (after those it
// imports); "" names the entry. Run in the page: pasted in front of the entry's code.
const RUNTIME = `const __torvChunks = new Map();
globalThis.${RESOLVER} = function chunkUrl(name) {
  if (name === "") return import.meta.url;
  let url = __torvChunks.get(name);
  if (url === undefined) {
    const parts = __torvChunkTexts[name];
    let code = "";
    for (let i = 0; i < parts.length; i++) {
      code += i % 2 === 0 ? parts[i] : JSON.stringify(parts[i] === "" ? import.meta.url : chunkUrl(parts[i]));
    }
    url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
    __torvChunks.set(name, url);
  }
  return url;
};
`;

/** The entry's new code: the chunk texts and the resolver, then the entry with its `import()`s rewritten. */
export function deferChunks(entry: { fileName: string; code: string }, lazy: { fileName: string; code: string }[]): string {
  const deferred = new Set(lazy.map((c) => c.fileName));
  const texts: Record<string, ChunkText> = {};
  for (const c of lazy) texts[c.fileName] = rewriteImports(c.code, c.fileName, entry.fileName, deferred);
  // A static cycle between deferred chunks has no order in which their URLs can be made.
  const visiting = new Set<string>();
  const done = new Set<string>();
  const visit = (name: string) => {
    if (done.has(name)) return;
    if (visiting.has(name)) throw new Error(`deferred chunks import each other statically: ${[...visiting, name].join(" -> ")}`);
    visiting.add(name);
    for (const d of texts[name].staticDeps) visit(d);
    visiting.delete(name);
    done.add(name);
  };
  for (const name of deferred) visit(name);

  const main = rewriteImports(entry.code, entry.fileName, entry.fileName, deferred);
  if (main.parts.length !== 1) throw new Error(`${entry.fileName}: the entry imports another chunk statically`);
  const table = Object.fromEntries(Object.entries(texts).map(([name, t]) => [name, t.parts]));
  return `const __torvChunkTexts = ${JSON.stringify(table)};\n${RUNTIME}${main.parts[0]}`;
}

/** Carries every chunk that only `import()` reaches as text inside the one entry script. */
export function deferredChunks(): Plugin {
  return {
    name: "torv-deferred-chunks",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((o): o is Rollup.OutputChunk => o.type === "chunk");
      const entries = chunks.filter((c) => c.isEntry);
      if (entries.length !== 1) this.error(`expected one entry chunk, found ${entries.length}`);
      const lazy = chunks.filter((c) => !c.isEntry);
      if (lazy.length === 0) return;
      try {
        entries[0].code = deferChunks(entries[0], lazy);
      } catch (e) {
        this.error((e as Error).message);
      }
      for (const c of lazy) delete bundle[c.fileName];
    },
  };
}
