// The floors the rich editor is measured against, built in the same window and
// run: stock Milkdown (the same versions and presets, nothing of ours), and a
// bare contenteditable holding the note as cmark-gfm renders it. Each is laid
// over the editor area, in the editor's look, while it is measured.

import { build } from "vite";
import { fileURLToPath } from "node:url";

const ROOT = fileURLToPath(new URL("..", import.meta.url));

/**
 * The module `entry` bundled into one script of `format` ("iife", named `name`,
 * or "es"), minified for production as the application's page is.
 */
export async function bundleScript(entry, format, name) {
  const out = await build({
    root: ROOT,
    configFile: false,
    logLevel: "error",
    define: { "process.env.NODE_ENV": '"production"' },
    build: {
      write: false,
      minify: true,
      target: "es2022",
      lib: {
        entry,
        formats: [format],
        name,
        fileName: () => "bundle.js",
      },
      rollupOptions: { output: { codeSplitting: false } },
    },
  });
  return [out].flat()[0].output.find((o) => o.type === "chunk").code;
}

/** The stock Milkdown bundle (bench/stockMilkdown.ts) as one classic script. */
export const stockMilkdownBundle = () =>
  bundleScript(`${ROOT}/bench/stockMilkdown.ts`, "iife", "StockMilkdown");

/**
 * Page script (async): loads `arguments[0]` as a script the page's policy allows
 * (a blob: address), once.
 */
export const INSTALL_SCRIPT = `
  if (window.stockMilkdown) return;
  const url = URL.createObjectURL(new Blob([arguments[0]], { type: "text/javascript" }));
  await new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = url;
    script.onload = resolve;
    script.onerror = () => reject(new Error("the stock Milkdown bundle did not load"));
    document.head.appendChild(script);
  });`;

/** Page script: the overlay a floor is built in, over the editor area, emptied. */
const OVERLAY = `
  document.querySelector("[data-bench-floor]")?.remove();
  const area = document.querySelector('[data-testid="editor-area"] .editor-view').getBoundingClientRect();
  const overlay = document.createElement("div");
  overlay.dataset.benchFloor = "1";
  overlay.className = "editor-scroll";
  Object.assign(overlay.style, {
    position: "fixed", left: area.left + "px", top: area.top + "px", width: area.width + "px", height: area.height + "px",
    zIndex: "1000", overflow: "auto", background: "var(--editor-bg)",
  });
  const wrapper = document.createElement("div");
  wrapper.className = "milkdown-wrapper";
  overlay.appendChild(wrapper);
  document.body.appendChild(overlay);
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));`;

/** Page script (async): builds stock Milkdown for `arguments[0]`; answers the time to its first painted frame. */
export const MOUNT_STOCK = `
  await window.stockMilkdown?.destroy();
  ${OVERLAY}
  const t0 = performance.now();
  await window.stockMilkdown.mount(wrapper, arguments[0]);
  await painted();
  return performance.now() - t0;`;

/** Page expression: a function that makes a bare contenteditable holding some HTML, in the editor's classes. */
const BARE = `((html) => {
  const milkdown = document.createElement("div");
  milkdown.className = "milkdown";
  const editable = document.createElement("div");
  editable.className = "ProseMirror editor";
  editable.contentEditable = "true";
  editable.innerHTML = html;
  milkdown.appendChild(editable);
  return milkdown;
})`;

/**
 * Page script (async): builds a contenteditable holding `arguments[0]`, the note
 * as the back-end renders it with cmark-gfm (see renderedByBackEnd); answers the
 * time from the HTML to the first painted frame.
 */
export const MOUNT_BARE = `
  await window.stockMilkdown?.destroy();
  const html = arguments[0];
  ${OVERLAY}
  const t0 = performance.now();
  wrapper.appendChild(${BARE}(html));
  await painted();
  return performance.now() - t0;`;

/**
 * Page script (async): two contenteditables holding `arguments[0]` and
 * `arguments[1]` (cmark-gfm's HTML of two notes), the first shown, the second
 * hidden, as two open tabs with nothing but their text.
 */
export const MOUNT_BARE_PAIR = `
  await window.stockMilkdown?.destroy();
  ${OVERLAY}
  for (const [i, html] of [arguments[0], arguments[1]].entries()) {
    const milkdown = ${BARE}(html);
    milkdown.dataset.benchPair = String(i);
    milkdown.style.display = i === 0 ? "" : "none";
    wrapper.appendChild(milkdown);
  }
  await painted();`;

/** Page script (async): shows the hidden one of the pair and hides the other; answers the time to the first painted frame. */
export const TOGGLE_BARE_PAIR = `
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const pair = [...document.querySelectorAll("[data-bench-pair]")];
  const t0 = performance.now();
  for (const el of pair) el.style.display = el.style.display === "none" ? "" : "none";
  await painted();
  return performance.now() - t0;`;

/** Page script (async): takes the floor away. */
export const REMOVE_FLOOR = `
  await window.stockMilkdown?.destroy();
  document.querySelector("[data-bench-floor]")?.remove();`;

/** The floor's editable element, for the key timer. */
export const FLOOR_EDITABLE = "[data-bench-floor] .ProseMirror";
