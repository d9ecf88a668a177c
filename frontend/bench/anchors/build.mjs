// Builds an anchor's page (stock.ts, bare.ts) into a folder the application's
// binary serves in place of its own page (QUILLORY_TEST_PAGE_DIR): index.html
// and one module script, minified for production as the application's page is.
// The script goes under the name of the application's own entry script: the
// desktop driver checks that the page it finds loads the current build's entry.

import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundleScript } from "../floors.mjs";

const BENCH = fileURLToPath(new URL("..", import.meta.url));

const PAGE = (entry) => `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>Quillory</title>
    <style>
      html, body { margin: 0; height: 100%; overflow: hidden; }
      #notes { position: fixed; left: 0; top: 0; bottom: 0; margin: 0; padding: 0; overflow: auto; list-style: none; }
      #notes li { padding: 4px 12px; cursor: default; white-space: nowrap; }
      #scroller { position: fixed; overflow: auto; }
      #editor [contenteditable] { outline: none; }
    </style>
    <script type="module" src="${entry}"></script>
  </head>
  <body>
    <ul id="notes"></ul>
    <div id="scroller"><div id="editor"></div></div>
  </body>
</html>
`;

/** Builds the page of the anchor `kind` ("stock" or "bare") with its script at `entry`; answers its folder. */
export async function anchorPageDir(kind, entry) {
  const code = await bundleScript(join(BENCH, "anchors", `${kind}.ts`), "es");
  const dir = mkdtempSync(join(tmpdir(), `fair-bench-${kind}-`));
  const script = join(dir, entry);
  mkdirSync(dirname(script), { recursive: true });
  writeFileSync(script, code);
  writeFileSync(join(dir, "index.html"), PAGE(entry));
  return dir;
}
