import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { deferredChunks } from "./scripts/deferred-chunks";

// The shell embeds dist/ file by file, so the build must stay exactly: index.html, one script, one
// stylesheet and the WOFF2 fonts (scripts/check-dist.mjs enforces it after every build). The bundle is
// split at each import() and the lazy chunks then travel inside the one script as text
// (scripts/deferred-chunks.ts), compiled on their first import.
export default defineConfig({
  plugins: [react(), tailwindcss(), deferredChunks()],
  // Served from the root of the app's own scheme; the shell looks files up by absolute path.
  base: "/",
  publicDir: false,
  server: {
    port: 5180,
    strictPort: true,
    host: "127.0.0.1",
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // Only the tiny JetBrains Mono cyrillic-ext face (about 2 KB) falls under this and is inlined into
    // the stylesheet; every other font stays a file of its own.
    assetsInlineLimit: 4096,
    // No preload hints: the lazy chunks are not files.
    modulePreload: false,
    // One stylesheet, the lazy chunks' styles included.
    cssCodeSplit: false,
    // The one bundle (with the Markdown renderer of the assistant) is past Vite's 500 kB hint; it is read
    // from memory by the shell, so its size only matters as start-up time, which has its own benchmark.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        // The one stylesheet keeps the entry's name, as with split styles.
        assetFileNames: (asset) =>
          asset.names.includes("style.css") ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
        // Escaped, the few non-ASCII characters of the texts (ellipses, dashes, arrows) leave the
        // script pure ASCII, which the web engine keeps and parses as 8-bit text; one such character
        // would turn the whole bundle into 16-bit text, slower to parse on every start.
        charset: "ascii",
      },
    },
  },
});
