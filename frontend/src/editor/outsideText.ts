// A new text of the note from outside the editor (another program changed the
// file) put into the live editor as one change of its document, not as an
// editor built afresh: the top-level blocks that differ are replaced in one
// transaction kept out of the undo history (the steps before it are mapped
// through it, so undo still takes back the user's own edits), the selection is
// mapped through it, so a caret in unchanged text stays beside the same words,
// and the scroll position stays. The note's record of its own text is renewed
// for the new text, every block that stayed standing for its new bytes.

import { Fragment, type Node as PmNode } from "@milkdown/prose/model";
import type { Ctx } from "@milkdown/ctx";
import { featuresOf } from "./features";
import type { GroupHost } from "./groupHost";
import type { GroupName } from "./pluginGroup";
import { readNoteText, type NoteText } from "./noteText";
import { parseDocument } from "./parser";
import type { Built } from "./reports";
import type { SourceRecord } from "./write/source";

/** How many top-level blocks at each end of the two documents are the same. */
function sameEnds(a: PmNode, b: PmNode): { head: number; tail: number } {
  const most = Math.min(a.childCount, b.childCount);
  let head = 0;
  while (head < most && a.child(head).eq(b.child(head))) head += 1;
  let tail = 0;
  while (
    tail < most - head &&
    a.child(a.childCount - 1 - tail).eq(b.child(b.childCount - 1 - tail))
  )
    tail += 1;
  return { head, tail };
}

/**
 * Narrows the same ends so that no record of the new text lies partly in them:
 * a record is kept whole or replaced whole.
 */
function wholeRecords(
  records: readonly SourceRecord[],
  index: Map<PmNode, number>,
  count: number,
  ends: { head: number; tail: number },
): { head: number; tail: number } {
  let { head, tail } = ends;
  for (let changed = true; changed;) {
    changed = false;
    for (const record of records) {
      const at = record.nodes
        .map((n) => index.get(n))
        .filter((i): i is number => i !== undefined);
      if (at.length === 0) continue;
      const first = Math.min(...at);
      const last = Math.max(...at);
      if (first < head && last >= head) {
        head = first;
        changed = true;
      }
      if (last >= count - tail && first < count - tail) {
        tail = count - 1 - last;
        changed = true;
      }
    }
  }
  return { head, tail };
}

export interface OutsideTextOptions {
  built: Built;
  note: NoteText;
  groups: GroupHost;
  /** Whether the note's text still comes in piece by piece. */
  loading: boolean;
}

/**
 * Makes `content` the editor's note. Answers false, changing nothing, when the
 * editor cannot take it so (the note still comes in pieces, was not read
 * whole, or the new text needs a feature group the editor does not have yet):
 * the caller builds the editor afresh then.
 */
export function putOutsideText(
  options: OutsideTextOptions,
  content: string,
): boolean {
  const { built, note, groups } = options;
  const view = built.view;
  if (!view || !built.ctx || built.incomplete || options.loading) return false;
  const needed = Object.entries(featuresOf(content))
    .filter(([, on]) => on)
    .map(([name]) => name as GroupName);
  if (needed.some((name) => !groups.has(name))) return false;

  const fresh = readNoteText(content);
  let doc: PmNode;
  try {
    doc = parseDocument(
      built.ctx as Ctx,
      fresh.text,
      undefined,
      fresh.sinkAt(0, true),
    );
  } catch (err) {
    console.warn("[editor] the changed note could not be read:", err);
    return false;
  }
  const current = view.state.doc;
  const index = new Map<PmNode, number>();
  doc.forEach((node, _offset, i) => index.set(node, i));
  const { head, tail } = wholeRecords(
    fresh.source.records,
    index,
    doc.childCount,
    sameEnds(current, doc),
  );
  // The blocks that stay are the document's own nodes, standing for the new
  // text's records: the editor keeps them, and writes them back byte for byte.
  const kept = (i: number) =>
    i < head
      ? current.child(i)
      : current.child(i - doc.childCount + current.childCount);
  for (const record of fresh.source.records) {
    const at = record.nodes.map((n) => index.get(n));
    if (at.length === 0 || at.some((i) => i === undefined)) continue;
    const all = at as number[];
    if (all.every((i) => i < head || i >= doc.childCount - tail))
      fresh.source.attach(record, all.map(kept));
  }

  let from = 0;
  for (let i = 0; i < head; i += 1) from += current.child(i).nodeSize;
  let to = current.content.size;
  for (let i = 0; i < tail; i += 1)
    to -= current.child(current.childCount - 1 - i).nodeSize;
  const blocks: PmNode[] = [];
  for (let i = head; i < doc.childCount - tail; i += 1)
    blocks.push(doc.child(i));

  note.source.adopt(fresh.source);
  note.shape = fresh.shape;
  note.text = fresh.text;
  note.definitions = fresh.definitions;
  note.definitionTexts = fresh.definitionTexts;
  if (from !== to || blocks.length > 0) {
    view.dispatch(
      view.state.tr
        .replaceWith(from, to, Fragment.from(blocks))
        .setMeta("addToHistory", false),
    );
  }
  return true;
}
