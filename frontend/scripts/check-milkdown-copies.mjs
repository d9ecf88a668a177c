// Fails the build when the installed tree holds more than one copy of Milkdown's
// context package (or of the core and ProseMirror bundles beside it). Plug-ins that
// bring their own copy register their slices in a second context, and the editor
// then dies at start with "Context not found".
//
// Usage: node scripts/check-milkdown-copies.mjs [node_modules folder]

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const GUARDED = ["@milkdown/ctx", "@milkdown/core", "@milkdown/prose"];

/** Every installed copy of each guarded package below `root`: name -> [{ dir, version }]. */
export function findCopies(root) {
  const copies = new Map(GUARDED.map((name) => [name, []]));
  const walk = (modules) => {
    if (!existsSync(modules)) return;
    for (const entry of readdirSync(modules, { withFileTypes: true })) {
      if (!entry.isDirectory() || entry.name.startsWith(".")) continue;
      const dirs = entry.name.startsWith("@")
        ? readdirSync(join(modules, entry.name), { withFileTypes: true })
            .filter((e) => e.isDirectory())
            .map((e) => [
              `${entry.name}/${e.name}`,
              join(modules, entry.name, e.name),
            ])
        : [[entry.name, join(modules, entry.name)]];
      for (const [name, dir] of dirs) {
        if (copies.has(name)) {
          const manifest = JSON.parse(
            readFileSync(join(dir, "package.json"), "utf8"),
          );
          copies.get(name).push({ dir, version: manifest.version });
        }
        walk(join(dir, "node_modules"));
      }
    }
  };
  walk(root);
  return copies;
}

/** The complaint for each guarded package that is installed more than once. */
export function duplicateReport(root) {
  const problems = [];
  for (const [name, found] of findCopies(root)) {
    if (found.length > 1) {
      const where = found
        .map((c) => `  ${relative(root, c.dir) || "."} (${c.version})`)
        .join("\n");
      problems.push(`${name} is installed ${found.length} times:\n${where}`);
    }
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root =
    process.argv[2] ??
    fileURLToPath(new URL("../node_modules", import.meta.url));
  const problems = duplicateReport(root);
  if (problems.length > 0) {
    console.error(
      `${problems.join("\n")}\nEvery Milkdown package must resolve to one version: pin it under "overrides" in package.json and reinstall.`,
    );
    process.exit(1);
  }
}
