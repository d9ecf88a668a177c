// Draws Mermaid sources as SVG markup. Every drawing runs under Mermaid's strict
// security level: labels are sanitised and click handlers in the source are never
// bound, so a note cannot put script into the page through a diagram.

import mermaid, { type MermaidConfig } from "mermaid";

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

/** The SVG markup of `source`, or null when Mermaid cannot draw it. */
export async function renderDiagram(
  source: string,
  identity: string,
): Promise<string | null> {
  const id = nextRenderId(identity);
  // One host per drawing: Mermaid empties the element it is given, and drawings overlap.
  const host = scratchHost();
  try {
    ensureStrict();
    if ((await mermaid.parse(source, { suppressErrors: true })) === false)
      return null;
    const { svg } = await mermaid.render(id, source, host);
    return svg;
  } catch {
    return null;
  } finally {
    // A failed drawing leaves its scratch element (and its error picture) behind.
    host.remove();
  }
}
