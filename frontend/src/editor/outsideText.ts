// A new text of the note from outside the editor (another program changed the
// file) put into the live editor as one change of its document, not as an
// editor built afresh: the top-level blocks that differ are replaced in one
// transaction kept out of the undo history (the steps before it are mapped
// through it, so undo still takes back the user's own edits), the selection is
// mapped through what changed inside them, character by character, so a caret
// in unchanged text stays beside the same words (in a block changed elsewhere
// too), and the scroll position stays. The note's record of its own text is renewed
// for the new text, every block that stayed standing for its new bytes.

import { Fragment, type Node as PmNode } from "@milkdown/prose/model";
import { Mapping, StepMap } from "@milkdown/prose/transform";
import type { Ctx } from "@milkdown/ctx";
import { featuresOf } from "./features";
import type { GroupHost } from "./groupHost";
import type { GroupName } from "./pluginGroup";
import { readNoteText, type NoteText } from "./noteText";
import { pieceText } from "./parse/pieces";
import { parseDocument } from "./parser";
import type { Built, Layout } from "./reports";
import type { Placed, SourceRecord } from "./write/source";
import {
  changedRuns,
  linesOf,
  runsBetween,
  stayed,
  type Pair,
  type Run,
} from "./changedRuns";

/**
 * Leaves out of `kept` (pairs of old and new block indexes) every block of a
 * record of the new text that lies partly in changed blocks: a record is kept
 * whole or replaced whole.
 */
function wholeRecords(
  records: readonly SourceRecord[],
  index: Map<PmNode, number>,
  kept: readonly Pair[],
): Pair[] {
  const stays = new Map(kept.map(([i, j]) => [j, i]));
  for (let changed = true; changed;) {
    changed = false;
    for (const record of records) {
      const at = record.nodes
        .map((n) => index.get(n))
        .filter((j): j is number => j !== undefined);
      if (at.every((j) => stays.has(j)) || !at.some((j) => stays.has(j)))
        continue;
      for (const j of at) stays.delete(j);
      changed = true;
    }
  }
  return kept.filter(([, j]) => stays.has(j));
}

/**
 * What stands at each position of `fragment`, one item a position: a letter of
 * its text, or the opening, the end or the whole of a node.
 */
function positionsOf(fragment: Fragment): string[] {
  const out: string[] = [];
  const walk = (content: Fragment) =>
    content.forEach((node) => {
      if (node.isText) {
        // Positions count UTF-16 units: a letter beyond them takes two.
        const text = node.text!;
        for (let i = 0; i < text.length; i += 1) out.push(text[i]);
      } else if (node.isLeaf) out.push(`=${node.type.name}`);
      else {
        out.push(`<${node.type.name}`);
        walk(node.content);
        out.push(">");
      }
    });
  walk(fragment);
  return out;
}

/**
 * Where `next`, put in place of `old` at `at`, differs from it, as a map of
 * positions: each stretch that changed, so a caret between two of them (a
 * change on each side of it in its line) stays beside the same letters. Past
 * so many differences, the one stretch from the first to the last.
 */
function narrowChange(old: Fragment, next: Fragment, at: number): StepMap {
  const a = positionsOf(old);
  const b = positionsOf(next);
  const ranges: number[] = [];
  for (const run of changedRuns(a.length, b.length, (i, j) => a[i] === b[j]))
    ranges.push(at + run.aFrom, run.aTo - run.aFrom, run.bTo - run.bFrom);
  return ranges.length ? new StepMap(ranges) : StepMap.empty;
}

export interface OutsideTextOptions {
  built: Built;
  note: NoteText;
  groups: GroupHost;
  /** Whether the note's text still comes in piece by piece. */
  loading: boolean;
  /** The body the editor's document writes now, and where each block went in it. */
  layout: () => Layout | null;
}

/** Where two texts differ: `hs..he` of the old became `ns..ne` of the new. */
interface Region {
  hs: number;
  he: number;
  ns: number;
  ne: number;
}

/** The stretches of whole lines in which `next` differs from `old`. */
function lineRegions(old: string, next: string): Region[] {
  const a = linesOf(old);
  const b = linesOf(next);
  const starts = (lines: string[]) => {
    const out = [0];
    for (const line of lines) out.push(out[out.length - 1] + line.length);
    return out;
  };
  const [as, bs] = [starts(a), starts(b)];
  return changedRuns(a.length, b.length, (i, j) => a[i] === b[j]).map(
    (run) => ({
      hs: as[run.aFrom],
      he: as[run.aTo],
      ns: bs[run.bFrom],
      ne: bs[run.bTo],
    }),
  );
}

/** Whether the text of `u` lies partly in `from..to` (or, for no text, around the place `from`). */
const reaches = (u: Placed, from: number, to: number) =>
  from === to ? u.start < from && from < u.end : u.start < to && from < u.end;

/** Widens `r` over the text of every block in `placed` it reaches into, on its `side`; whether it grew. */
function growOver(r: Region, placed: readonly Placed[], side: "h" | "n") {
  let grown = false;
  for (const u of placed) {
    const [from, to] = side === "h" ? [r.hs, r.he] : [r.ns, r.ne];
    if (!reaches(u, from, to)) continue;
    // Outside the regions the two texts are alike, so both sides widen alike.
    const before = Math.max(0, from - u.start);
    const after = Math.max(0, u.end - to);
    if (before + after === 0) continue;
    r.hs -= before;
    r.ns -= before;
    r.he += after;
    r.ne += after;
    grown = true;
  }
  return grown;
}

/** The blocks `placed` puts in `r` (on `side`), or the place between blocks where it falls. */
function blocksIn(
  r: Region,
  placed: readonly Placed[],
  side: "h" | "n",
  hit: Set<Placed>,
): [number, number] {
  const [from, to] = side === "h" ? [r.hs, r.he] : [r.ns, r.ne];
  let first = -1;
  let last = -1;
  let before = 0;
  for (const u of placed) {
    if (reaches(u, from, to)) {
      hit.add(u);
      if (first < 0) first = u.from;
      last = u.to;
    } else if (u.end <= from) before = u.to;
  }
  return first < 0 ? [before, before] : [first, last];
}

/**
 * What to replace, found from the texts rather than the blocks: the lines in
 * which the new text differs from the one the document writes now, widened to
 * whole blocks on both sides. Every other block of the document stays as it
 * is, even where reading its text again would not give it back exactly (a
 * space typed at a paragraph's end, an empty paragraph just made): the keys
 * typed there stay where they went. Null where the two texts do not line up
 * block for block outside those lines.
 */
function planFromText(
  held: Layout,
  body: string,
  fresh: readonly Placed[],
  sameKind: (i: number, j: number) => boolean,
): { runs: Run[]; kept: Pair[] } | null {
  const regions = lineRegions(held.body, body);
  for (let grown = true; grown;) {
    grown = false;
    for (const r of regions)
      if (growOver(r, held.placed, "h") || growOver(r, fresh, "n"))
        grown = true;
    for (let k = 1; k < regions.length;) {
      const [p, r] = [regions[k - 1], regions[k]];
      if (r.hs > p.he && r.ns > p.ne) {
        k += 1;
        continue;
      }
      p.hs = Math.min(p.hs, r.hs);
      p.ns = Math.min(p.ns, r.ns);
      p.he = Math.max(p.he, r.he);
      p.ne = Math.max(p.ne, r.ne);
      regions.splice(k, 1);
      grown = true;
    }
  }
  const hitHeld = new Set<Placed>();
  const hitFresh = new Set<Placed>();
  const runs = regions.map((r) => {
    const [aFrom, aTo] = blocksIn(r, held.placed, "h", hitHeld);
    const [bFrom, bTo] = blocksIn(r, fresh, "n", hitFresh);
    return { aFrom, aTo, bFrom, bTo };
  });
  // Outside the regions, block for block: the same text, as many blocks, of the same kinds.
  // A block written as nothing has no text to line up: it stays as it is.
  const mine = held.placed.filter((u) => !hitHeld.has(u) && u.start < u.end);
  const theirs = fresh.filter((u) => !hitFresh.has(u));
  if (mine.length !== theirs.length) return null;
  const kept: Pair[] = [];
  for (const [k, u] of mine.entries()) {
    const v = theirs[k];
    if (
      u.to - u.from !== v.to - v.from ||
      held.body.slice(u.start, u.end) !== body.slice(v.start, v.end)
    )
      return null;
    for (let d = 0; d < u.to - u.from; d += 1) {
      if (!sameKind(u.from + d, v.from + d)) return null;
      kept.push([u.from + d, v.from + d]);
    }
  }
  return { runs, kept };
}

/** The new document's blocks, record by record, where each record's text lies; null if one has none. */
function placedRecords(
  records: readonly SourceRecord[],
  index: Map<PmNode, number>,
  count: number,
): Placed[] | null {
  const out: Placed[] = [];
  let next = 0;
  for (const record of records) {
    if (record.nodes.length === 0) continue;
    const at = record.nodes.map((n) => index.get(n));
    if (at.some((j, k) => j !== next + k)) return null;
    out.push({
      from: next,
      to: next + at.length,
      start: record.start,
      end: record.end,
    });
    next += at.length;
  }
  return next === count ? out : null;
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
  // The whole body as one piece: the open editor is whole, and so is the change.
  const whole = pieceText({ index: 0, offset: 0, source: fresh.shape.body });
  let doc: PmNode;
  try {
    doc = parseDocument(
      built.ctx as Ctx,
      whole.text,
      undefined,
      fresh.sinkFor(whole, true),
    );
  } catch (err) {
    console.warn("[editor] the changed note could not be read:", err);
    return false;
  }
  const current = view.state.doc;
  const index = new Map<PmNode, number>();
  doc.forEach((node, _offset, j) => index.set(node, j));
  // Found from the texts while the link definitions stay as they were (a new
  // one would change how the blocks around read); else block by block.
  const held =
    fresh.definitionTexts.join("\n") === note.definitionTexts.join("\n")
      ? options.layout()
      : null;
  const placed =
    held && placedRecords(fresh.source.records, index, doc.childCount);
  const plan =
    held && placed
      ? planFromText(
          held,
          fresh.shape.body,
          placed,
          (i, j) => current.child(i).type === doc.child(j).type,
        )
      : null;
  const kept =
    plan?.kept ??
    wholeRecords(
      fresh.source.records,
      index,
      stayed(current.childCount, doc.childCount, (i, j) =>
        current.child(i).eq(doc.child(j)),
      ),
    );
  // The blocks that stay are the document's own nodes, standing for the new
  // text's records: the editor keeps them, and writes them back byte for byte.
  const old = new Map(kept.map(([i, j]) => [j, i]));
  for (const record of fresh.source.records) {
    const at = record.nodes.map((n) => old.get(index.get(n) ?? -1));
    if (at.length > 0 && at.every((i) => i !== undefined))
      fresh.source.attach(
        record,
        (at as number[]).map((i) => current.child(i)),
      );
  }

  const starts = [0];
  current.forEach((node) =>
    starts.push(starts[starts.length - 1] + node.nodeSize),
  );
  // The changed runs, in the places of the document as it is: the last first.
  // The blocks are the new text's own (they stand for its records); the
  // selection follows only what changed in them.
  const tr = view.state.tr.setMeta("addToHistory", false);
  const narrow = new Mapping();
  const runs =
    plan?.runs ?? runsBetween(kept, current.childCount, doc.childCount);
  for (const run of runs.reverse()) {
    const blocks: PmNode[] = [];
    for (let j = run.bFrom; j < run.bTo; j += 1) blocks.push(doc.child(j));
    const [from, to] = [starts[run.aFrom], starts[run.aTo]];
    const next = Fragment.from(blocks);
    narrow.appendMap(narrowChange(current.slice(from, to).content, next, from));
    tr.replaceWith(from, to, next);
  }
  if (tr.docChanged) tr.setSelection(view.state.selection.map(tr.doc, narrow));

  note.source.adopt(fresh.source);
  note.shape = fresh.shape;
  note.definitions = fresh.definitions;
  note.definitionTexts = fresh.definitionTexts;
  if (tr.docChanged) view.dispatch(tr);
  return true;
}
