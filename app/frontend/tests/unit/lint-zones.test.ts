// The lint rules that keep the layers apart: a feature imports no other feature and not the frame, the
// shared layers import no feature (the module object of all wrappers is the frame's), and a component
// file stays under 400 lines.
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { beforeAll, describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../..", import.meta.url));
const eslint = new ESLint({ cwd: root });
// Hang guards only: loading the config and the TypeScript parser takes long on a busy machine.
const GUARD_MS = 300_000;

beforeAll(async () => {
  await eslint.lintText("export {};\n", { filePath: "src/lib/Warm.ts" });
}, GUARD_MS);

async function ruleHits(filePath: string, code: string, rule: string): Promise<number> {
  const [result] = await eslint.lintText(code, { filePath });
  return result.messages.filter((m) => m.ruleId === rule).length;
}

describe("import zones", () => {
  // [file, import written there, refused]
  const CASES: [string, string, boolean][] = [
    ["src/features/logs/Planted.tsx", "../library/store", true],
    ["src/features/logs/Planted.tsx", "../../features/parties/store", true],
    ["src/features/logs/Planted.tsx", "../../app/App", true],
    ["src/features/instances/content/Planted.ts", "../../library/api", true],
    ["src/features/instances/content/Planted.ts", "../profileText", false],
    ["src/features/instances/content/Planted.ts", "../../../lib/format", false],
    ["src/features/settings/Planted.ts", "../../stores/sync", false],
    ["src/features/settings/Planted.ts", "./api", false],
    ["src/lib/Planted.ts", "../features/parties/api", true],
    ["src/components/ui/Planted.ts", "../../features/parties/store", true],
    ["src/stores/Planted.ts", "../features/library/store", true],
    ["src/stores/Planted.ts", "../app/App", true],
    ["src/app/commands.ts", "../features/instances/content/api", false],
    ["src/lib/commands.ts", "../features/instances/content/api", true],
    ["src/lib/commands.ts", "../features/parties/store", true],
    ["src/app/Planted.tsx", "../features/parties/store", false],
  ];
  it.each(CASES)("%s importing %s is refused: %s", async (file, from, refused) => {
    const hits = await ruleHits(file, `import * as planted from "${from}";\nexport const kept = planted;\n`, "no-restricted-imports");
    expect(hits).toBe(refused ? 1 : 0);
  }, GUARD_MS);
});

describe("component size", () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `export const v${i} = ${i};`).join("\n") + "\n";
  it.each([
    [400, 0],
    [401, 1],
  ])("a component file of %i lines has %i max-lines errors", async (n, errors) => {
    expect(await ruleHits("src/features/logs/Planted.tsx", lines(n), "max-lines")).toBe(errors);
  }, GUARD_MS);
});
