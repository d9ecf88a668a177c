// The page outside the desktop shell has no back-end converter; it renders the
// note itself, with wikilinks in the same styled form the back-end gives them.

import { marked } from "marked";

const FRONT_MATTER = /^---\r?\n[\s\S]*?\r?\n---[ \t]*(?:\r?\n|$)/;
const WIKILINK = /\[\[([^\]\n|]*?)(?:\|([^\]\n]*?))?\]\]/g;

/** The anchor slug of a wikilink target: ASCII letters lower-cased, digits, "-", "_"; white space as "-". */
export function wikilinkSlug(target: string): string {
  let out = "";
  for (const ch of target) {
    if (/^[A-Za-z0-9_-]$/.test(ch)) out += ch.toLowerCase();
    else if (/^\s$/u.test(ch)) out += "-";
  }
  return out;
}

const escapeLabel = (label: string) =>
  label.replace(/[[\]\\]/g, (c) => `\\${c}`);

export function webMarkdownToHtml(markdown: string): string {
  const body = markdown
    .replace(FRONT_MATTER, "")
    .replace(WIKILINK, (_whole, rawTarget: string, rawLabel?: string) => {
      const target = rawTarget.trim();
      const label = rawLabel === undefined ? target : rawLabel.trim();
      return `[${escapeLabel(label)}](#wikilink-${wikilinkSlug(target)})`;
    });
  return marked.parse(body, { gfm: true, async: false });
}
