// Note HTML leaves the editor here for pages that other programs open (the
// system browser, a word processor), where a script or handler in a note would
// run with nobody watching. The converter passes raw HTML through, so every
// fragment is cleaned by a maintained sanitiser before it is wrapped.

import DOMPurify from "dompurify";

const OPTIONS = {
  // A note's own style sheet could restyle the page or fetch from the web; the
  // inline colours of highlighted code stay, as style attributes.
  FORBID_TAGS: ["style", "form"],
};

export function sanitizeFragment(html: string): string {
  return DOMPurify.sanitize(html, OPTIONS);
}
