// Which notes link to a note: the vault search for its name, then a plain
// test of each hit's text for a link in one of the three forms the editor
// writes. Only the filesystem backend hands back the texts of its hits, so a
// database vault finds none.

import type { FileEntry } from "../platform/types";

/** The name links use for a note: its file name without a final ".md" or ".txt". */
export function linkName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1).replace(/\.(md|txt)$/i, "");
}

/** True when `text` links to the note `name`: [[name]], [[name|label]] or (name.md), letter case as written. */
export function linksTo(text: string, name: string): boolean {
  return (
    text.includes(`[[${name}]]`) ||
    text.includes(`[[${name}|`) ||
    text.includes(`(${name}.md)`)
  );
}

export function backlinksAmong(
  hits: readonly FileEntry[],
  activePath: string,
  name: string,
): FileEntry[] {
  return hits.filter(
    (h) =>
      h.file_path !== activePath &&
      h.file_text !== "" &&
      linksTo(h.file_text, name),
  );
}
