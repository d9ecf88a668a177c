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
    // WebKit runs module code with proper tail calls: a function whose last act is a
    // console call leaves no frame of its own, and a console method handed on is
    // called by no script at all. The log then cannot tell the application's line
    // from a plug-in's, and marks it as a plug-in's.
    files: ["src/**"],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector:
            ":matches(ArrowFunctionExpression, ReturnStatement) > CallExpression[callee.object.name='console']",
          message:
            "a console call in tail position loses its caller's frame in WebKit; make it a statement",
        },
        {
          selector:
            "CallExpression > MemberExpression.arguments[object.name='console']",
          message:
            "a console method handed on is called by no script; wrap it in a function",
        },
      ],
    },
  },
  {
    files: ["scripts/**", "bench/**", "e2e/**", "tests/**", "*.config.*"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
