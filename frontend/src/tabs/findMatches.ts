// Finding a query in the text on screen, ignoring case. Matches never span
// two text nodes, and each search continues after the previous match.

export interface TextMatch {
  node: Text;
  start: number;
  end: number;
}

export function offsetsOf(text: string, query: string): number[] {
  if (query === "") return [];
  const hay = text.toLowerCase();
  const needle = query.toLowerCase();
  const out: number[] = [];
  for (
    let at = hay.indexOf(needle);
    at >= 0;
    at = hay.indexOf(needle, at + needle.length)
  )
    out.push(at);
  return out;
}

export function findInNodes(root: Node, query: string): TextMatch[] {
  const matches: TextMatch[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node as Text;
    for (const start of offsetsOf(text.data, query))
      matches.push({ node: text, start, end: start + query.length });
  }
  return matches;
}

/** The next position, 1-based and wrapping; 0 without matches. */
export function stepMatch(
  current: number,
  total: number,
  step: 1 | -1,
): number {
  if (total === 0) return 0;
  return ((current - 1 + step + total) % total) + 1;
}
