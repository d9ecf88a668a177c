// The front-end's lint rules: ESLint's and typescript-eslint's recommended sets and the
// rules of React hooks, over every source, test, script and bench file.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["e2e/fixtures/roundtrip/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs["recommended-latest"],
  {
    files: ["src/**", "tests/fixtures/**"],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ["scripts/**", "bench/**", "e2e/**", "tests/**", "*.config.*"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
