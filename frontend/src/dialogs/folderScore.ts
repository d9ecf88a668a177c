// Subsequence scoring of the folder picker's search: lower is better.

/**
 * The characters of `query` must appear in `candidate` in order, each at its
 * first occurrence after the previous match. Gap sum = index of the first match
 * plus one, plus the characters skipped between later matches; the score is
 * ten times that, plus the first index, plus a hundredth of the length.
 */
export function fuzzyScore(query: string, candidate: string): number | null {
  const q = query.toLowerCase();
  const c = candidate.toLowerCase();
  if (q === "") return 0;
  let first = -1;
  let previous = -1;
  let gaps = 0;
  for (const ch of q) {
    const at = c.indexOf(ch, previous + 1);
    if (at < 0) return null;
    if (first < 0) {
      first = at;
      gaps += at + 1;
    } else {
      gaps += at - previous - 1;
    }
    previous = at;
  }
  return gaps * 10 + first + c.length / 100;
}

export interface FolderItem {
  path: string;
  name: string;
  /** Parent folders relative to the picker's root, "/"-joined. */
  parents: string;
}

/** Folders matching the query, best first; ties keep collection order. */
export function searchFolders(
  items: FolderItem[],
  query: string,
): FolderItem[] {
  const scored: Array<{ item: FolderItem; score: number; order: number }> = [];
  items.forEach((item, order) => {
    const byName = fuzzyScore(query, item.name);
    if (byName !== null) {
      scored.push({ item, score: byName, order });
      return;
    }
    const byPath = fuzzyScore(query, item.path);
    if (byPath !== null) scored.push({ item, score: byPath + 1000, order });
  });
  scored.sort((a, b) => a.score - b.score || a.order - b.order);
  return scored.map((s) => s.item);
}
