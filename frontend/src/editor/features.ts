// Which heavy plug-in groups a note needs, decided once from its text when it opens.

export interface Features {
  math: boolean;
  mermaid: boolean;
  prism: boolean;
  emoji: boolean;
}

const DISPLAY_MATH = /\$\$[\s\S]+?\$\$/;
// A "$" not preceded by a backslash or another "$", then a formula of at least two
// characters that starts and ends with a non-space and holds no "$" or line break.
const INLINE_MATH = /(?:^|[^\\$])\$\S[^$\n]*\S\$/;
const MERMAID_FENCE = /```mermaid\b/;
const LANGUAGE_FENCE = /```[A-Za-z0-9+_-]+[ \t]*\r?\n/;
const EMOJI_CODE = /(?:^|\s):[a-z0-9_+-]+:(?=\s|$)/;

/** The text asked about last (the editor asks about its note several times as it opens), and its features. */
let last: { text: string; features: Features } | null = null;

export function featuresOf(text: string | undefined): Features {
  const t = text ?? "";
  if (last?.text !== t) last = { text: t, features: read(t) };
  return { ...last.features };
}

function read(t: string): Features {
  return {
    math: DISPLAY_MATH.test(t) || INLINE_MATH.test(t),
    mermaid: MERMAID_FENCE.test(t),
    prism: LANGUAGE_FENCE.test(t),
    emoji: EMOJI_CODE.test(t),
  };
}

export function featureKey(f: Features): string {
  const bit = (on: boolean) => (on ? "1" : "0");
  return `m${bit(f.math)}|me${bit(f.mermaid)}|p${bit(f.prism)}|em${bit(f.emoji)}`;
}
