// Draws Mermaid sources as SVG markup. Every drawing runs under Mermaid's strict
// security level: labels are sanitised and click handlers in the source are never
// bound, so a note cannot put script into the page through a diagram.

import mermaid, { type MermaidConfig } from "mermaid";
import { DRAW_LIMIT_MS } from "../slowDrawing";

const MERMAID_CONFIG: MermaidConfig = {
  startOnLoad: false,
  securityLevel: "strict",
  flowchart: { useMaxWidth: false },
};

let renders = 0;

/**
 * The element id of the next drawing of the diagram `identity`. Mermaid uses it
 * as a CSS selector and an element id, so only [A-Za-z0-9_-] are kept.
 */
export function nextRenderId(identity: string): string {
  renders += 1;
  return `mermaid-svg-${identity.replace(/[^A-Za-z0-9_-]/g, "")}-${renders}`;
}

function ensureStrict(): void {
  // Mermaid is set up on the first drawing, and nothing else may leave it on a
  // weaker level: checked before every drawing.
  const config = mermaid.mermaidAPI.getConfig();
  if (
    config.securityLevel !== "strict" ||
    config.startOnLoad !== false ||
    config.flowchart?.useMaxWidth !== false
  ) {
    mermaid.initialize({
      ...MERMAID_CONFIG,
      flowchart: { ...MERMAID_CONFIG.flowchart },
    });
  }
}

/**
 * Where Mermaid lays a drawing out to measure it. Left to itself it appends the
 * scratch drawing to the page body, below the application: for as long as a
 * drawing takes, the page is taller than the window and slides when anything
 * scrolls it. Fixed and hidden, the drawing is still laid out (its text can be
 * measured) but adds nothing to the page's height and is never seen.
 */
function scratchHost(): HTMLElement {
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  host.style.cssText =
    "position:fixed;left:0;top:0;width:100vw;height:100vh;overflow:hidden;visibility:hidden;pointer-events:none;z-index:-1";
  document.body.appendChild(host);
  return host;
}

/** What a drawing came to: the SVG markup, nothing (Mermaid cannot draw it), or too slow. */
export const TOO_SLOW = Symbol("too slow");
export type Drawing = string | null | typeof TOO_SLOW;

// Mermaid lays a diagram out in one go on the page's thread, so a drawing that
// has begun cannot be stopped; how long one takes grows with its statements.
/** Diagrams of at most this many lines are drawn however long it takes: the everyday ones. */
const ALWAYS_DRAWN_LINES = 30;
/** Diagrams of more lines than this take longer than a drawing may: they are not drawn. */
export const NEVER_DRAWN_LINES = 150;

// Sources whose drawing took too long: never drawn again, so the window stands
// still once at most, not on every change of the note.
const slowSources = new Set<string>();

const lineCount = (source: string) =>
  source.split("\n").filter((line) => line.trim() !== "").length;

/**
 * The SVG markup of `source`, null when Mermaid cannot draw it, or `TOO_SLOW`
 * when it is too large to draw within `DRAW_LIMIT_MS` or took longer than that
 * (its parse, which loads the kind of diagram, does not count).
 */
export async function renderDiagram(
  source: string,
  identity: string,
): Promise<Drawing> {
  const lines = lineCount(source);
  if (lines > NEVER_DRAWN_LINES || slowSources.has(source)) return TOO_SLOW;
  const id = nextRenderId(identity);
  // One host per drawing: Mermaid empties the element it is given, and drawings overlap.
  const host = scratchHost();
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    ensureStrict();
    if ((await mermaid.parse(source, { suppressErrors: true })) === false)
      return null;
    const drawing = mermaid.render(id, source, host).then((r) => r.svg);
    // A drawing given up on may still fail later: that is no news any more.
    drawing.catch(() => {});
    if (lines <= ALWAYS_DRAWN_LINES) return await drawing;
    const started = performance.now();
    const late = new Promise<typeof TOO_SLOW>((resolve) => {
      timer = setTimeout(() => resolve(TOO_SLOW), DRAW_LIMIT_MS);
    });
    const drawn = await Promise.race([drawing, late]);
    if (drawn === TOO_SLOW || performance.now() - started > DRAW_LIMIT_MS) {
      slowSources.add(source);
      return TOO_SLOW;
    }
    return drawn;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    // A failed drawing leaves its scratch element (and its error picture) behind.
    host.remove();
  }
}
