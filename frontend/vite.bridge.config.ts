// The bridge client as the desktop shell injects it: one classic script, built
// apart from the page from src/platform/bridgeScript.ts into dist/.bridge/ (a path
// the shell never serves as a page file; it reads the script from its asset table).
import { defineConfig } from "vite";

export default defineConfig({
  publicDir: false,
  build: {
    outDir: `${process.env.QUILLORY_DIST ?? "../dist"}/.bridge`,
    emptyOutDir: false,
    target: "es2022",
    copyPublicDir: false,
    rollupOptions: {
      input: "src/platform/bridgeScript.ts",
      output: { format: "iife", entryFileNames: "client.js" },
    },
  },
});
