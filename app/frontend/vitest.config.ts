import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
    environment: "node",
    // Hang guards only: a machine busy with a build can take far longer than the default 5 s.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
