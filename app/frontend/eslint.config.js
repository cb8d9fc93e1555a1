// Lint for the front end: ESLint's and TypeScript's recommended rules, and React's rules of hooks.
// Only the two classic hook rules: the plugin's newer compiler-driven rules (refs read in render,
// setState in effects) flag the latest-value ref and loading-flag patterns this code uses on purpose.
// `npm run lint` runs it; CTest runs that as frontend_lint.
//
// The sources are layered: src/features/<feature> holds one feature's wrappers, types, components and
// stores; src/app is the frame that composes the features; src/lib, src/components and src/stores are
// shared by all. A feature imports the shared layers and its own folder only, never another feature
// nor the frame; the shared layers import no feature (the object of every feature's wrappers is the
// frame's, app/commands). Imports are relative, so the rules match the path as written: climbing out
// with `../` and landing in another feature's folder, directly or through `features/`.
import { readdirSync } from "node:fs";
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Every folder under src/features is a feature, so a new one gets its zone without an edit here.
const FEATURES = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const restrict = (patterns) => ({ "no-restricted-imports": ["error", { patterns }] });

/** One block per feature: its files may not reach another feature's folder or the frame. */
const featureZones = FEATURES.map((feature) => {
  const others = FEATURES.filter((f) => f !== feature).join("|");
  return {
    files: [`src/features/${feature}/**/*.{ts,tsx}`],
    rules: restrict([
      {
        regex: `^(\\.\\./)+(features/)?(${others})(/|$)`,
        caseSensitive: true,
        message: `Code of the ${feature} feature may not import another feature; share it through src/lib, src/components or src/stores, or let the frame (src/app) connect the two.`,
      },
      {
        regex: "^(\\.\\./)+app(/|$)",
        caseSensitive: true,
        message: "A feature may not import the frame (src/app): the frame composes the features.",
      },
    ]),
  };
});

/** The shared layers import no feature and not the frame. */
const sharedZone = [
  {
    regex: "^(\\.\\./)+features/",
    caseSensitive: true,
    message: "src/lib, src/components and src/stores are shared by every feature and may not import one.",
  },
  {
    regex: "^(\\.\\./)+app(/|$)",
    caseSensitive: true,
    message: "src/lib, src/components and src/stores may not import the frame (src/app).",
  },
];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "test-output/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A leading underscore marks a parameter kept for the caller's signature only.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}", "tests/unit/**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser } },
  },
  ...featureZones,
  {
    files: ["src/lib/**/*.{ts,tsx}", "src/components/**/*.{ts,tsx}", "src/stores/**/*.{ts,tsx}"],
    rules: restrict(sharedZone),
  },
  {
    // A component file that passes this has more than one job: split it.
    files: ["src/**/*.tsx"],
    rules: { "max-lines": ["error", { max: 400 }] },
  },
  {
    files: ["*.{js,ts}", "scripts/**/*.mjs", "tests/page/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
