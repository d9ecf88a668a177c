// Draws Mermaid sources as SVG markup. Every drawing runs under Mermaid's strict
// security level: labels are sanitised and click handlers in the source are never
// bound, so a note cannot put script into the page through a diagram.

import mermaid, { type MermaidConfig } from "mermaid";

export const MERMAID_CONFIG: MermaidConfig = {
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
  // The diagram schema initialises Mermaid again whenever an editor is built, and
  // nothing else may leave it on a weaker level: checked before every drawing.
  const config = mermaid.mermaidAPI.getConfig();
  if (config.securityLevel !== "strict" || config.startOnLoad !== false || config.flowchart?.useMaxWidth !== false) {
    mermaid.initialize({ ...MERMAID_CONFIG, flowchart: { ...MERMAID_CONFIG.flowchart } });
  }
}

/** The SVG markup of `source`, or null when Mermaid cannot draw it. */
export async function renderDiagram(source: string, identity: string): Promise<string | null> {
  const id = nextRenderId(identity);
  try {
    ensureStrict();
    if ((await mermaid.parse(source, { suppressErrors: true })) === false) return null;
    const { svg } = await mermaid.render(id, source);
    return svg;
  } catch {
    return null;
  } finally {
    // A failed drawing leaves Mermaid's scratch element (and its error picture) in the page.
    document.getElementById(`d${id}`)?.remove();
    document.getElementById(id)?.remove();
  }
}
