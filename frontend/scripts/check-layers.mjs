// Fails the build when the page's source folders import upward or in a circle.
// The folders of src/ stand in layers, lowest first; a module may import from
// its own folder and from folders below it, never from one above, and no two
// modules may reach each other through their imports (type-only and lazy
// imports included). Shared pieces go down into ui/; what a lower folder needs
// from a higher one it is handed (props, registration), not imported.
//
// Usage: node scripts/check-layers.mjs [src folder]

import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

/** Lowest first. Files directly in src/ (the entry) stand above every folder. */
export const LAYERS = [
  "platform",
  "bridge",
  "i18n",
  "styles",
  "themes",
  "state",
  "ui",
  "dialogs",
  "plugins",
  "archive",
  "news",
  "editor",
  "tabs",
  "export",
  "lock",
  "sidebar",
  "switcher",
  "settings",
  "shell",
];

const SOURCE = /\.(ts|tsx|mts)$/;
// import ... from "x", export ... from "x", import "x", import("x")
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["']([^"']+)["']/g;

function sourceFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (SOURCE.test(entry.name) && !entry.name.endsWith(".d.ts"))
      out.push(path);
  }
  return out;
}

function resolveModule(from, specifier) {
  const base = resolve(dirname(from), specifier);
  const candidates = [
    base,
    `${base}.ts`,
    `${base}.tsx`,
    join(base, "index.ts"),
    join(base, "index.tsx"),
  ];
  return candidates.find((c) => existsSync(c) && statSync(c).isFile()) ?? base;
}

/** The layer of a path below `src`: its first folder, or "" for the entry files. */
function layerOf(src, path) {
  const rel = relative(src, path).split(sep);
  return rel.length > 1 ? rel[0] : "";
}

function rank(layer) {
  return layer === "" ? LAYERS.length : LAYERS.indexOf(layer);
}

/** The faults of the tree under `src`, as sentences; empty when it keeps its layers. */
export function checkLayers(src) {
  const faults = [];
  const graph = new Map();
  for (const file of sourceFiles(src)) {
    const text = readFileSync(file, "utf8");
    const edges = [];
    for (const match of text.matchAll(SPECIFIER)) {
      const specifier = match[1];
      if (!specifier.startsWith(".")) continue;
      const target = resolveModule(file, specifier);
      if (relative(src, target).startsWith("..")) continue;
      const from = layerOf(src, file);
      const to = layerOf(src, target);
      if (rank(from) === -1)
        faults.push(`${relative(src, file)}: folder "${from}" has no layer`);
      else if (rank(to) === -1)
        faults.push(
          `${relative(src, file)} imports ${specifier}: folder "${to}" has no layer`,
        );
      else if (rank(to) > rank(from)) {
        faults.push(
          `${relative(src, file)} imports ${specifier}: "${from}" stands below "${to}"`,
        );
      }
      if (SOURCE.test(target)) edges.push(target);
    }
    graph.set(file, edges);
  }
  faults.push(...cycles(src, graph));
  return [...new Set(faults)];
}

// Depth-first search; every back edge closes a circle of imports.
function cycles(src, graph) {
  const found = [];
  const state = new Map(); // 1 on the path, 2 done
  const path = [];
  const visit = (file) => {
    state.set(file, 1);
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 1) {
        const circle = path.slice(path.indexOf(next)).concat(next);
        found.push(
          `import circle: ${circle.map((f) => relative(src, f)).join(" -> ")}`,
        );
      } else if (!state.has(next) && graph.has(next)) visit(next);
    }
    path.pop();
    state.set(file, 2);
  };
  for (const file of [...graph.keys()].sort())
    if (!state.has(file)) visit(file);
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const src = resolve(
    process.argv[2] ?? fileURLToPath(new URL("../src", import.meta.url)),
  );
  const faults = checkLayers(src);
  if (faults.length > 0) {
    console.error(
      `The page's folders import out of their layers (${LAYERS.join(" < ")}):`,
    );
    for (const fault of faults) console.error(`  ${fault}`);
    process.exit(1);
  }
}
