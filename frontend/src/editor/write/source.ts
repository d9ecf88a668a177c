// The note's text as the author wrote it, block by block, so that an edit
// rewrites only what it touches. Every top-level block of the note's syntax tree
// is a record: where its text lies in the note, and the document blocks it
// became. A document block that stands for its record unchanged is written with
// the record's exact text; one made by editing such a block (its origin is
// followed through every transaction) is written as the author's text with the
// edit carried over; a block with no origin is written in the editor's style. The
// text between two blocks that stand next to each other as they did in the note
// is kept too, and records with no block (link definitions) keep their place.

import type { Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey, type Transaction } from "@milkdown/prose/state";
import type { Node as MdNode } from "unist";
import { isUserEdit } from "../changeTracker";
import {
  align,
  carryLines,
  carryOver,
  keepsLittle,
  plainTyping,
  type Alignment,
} from "./patch";

export interface SourceRecord {
  /** Order in the note. */
  index: number;
  /** Offsets of the block's text in the note's body. */
  start: number;
  end: number;
  /** The document blocks it became when the note was read; empty for text that shows as no block. */
  nodes: readonly PmNode[];
  /** The syntax node's type: only a link definition stands for no block of its own. */
  kind: string;
}

/** The blocks just before and after some blocks in the document, where there are any. */
export interface Neighbours {
  before?: PmNode;
  after?: PmNode;
}

/** Where blocks `from` to before `to` of a document were written: `start..end` of the body. */
export interface Placed {
  from: number;
  to: number;
  start: number;
  end: number;
}

/** A run of the document's blocks, `i` to before `j`, written as one piece (see `NoteSource.unitsOf`). */
interface WriteUnit {
  i: number;
  j: number;
  record: SourceRecord | null;
  origin: PmNode | null | undefined;
  /** Text with no block of its own that is put right before the run. */
  invisibleBefore: SourceRecord[];
}

/**
 * Writes blocks in the editor's style, between the blocks `around` them; `fresh`
 * blocks have no text of the author's behind them.
 */
export type BlockWriter = (
  blocks: readonly PmNode[],
  around: Neighbours,
  fresh: boolean,
) => string;
/** Whether a text reads as the document block `block`, or else as the editor's writing `written` of it does. */
export type SameReading = (
  text: string,
  block: PmNode,
  written: string,
) => boolean;

/** How many differing stretches before a change may give way to the editor's writing. */
const WIDEST = 4;

type Positioned = MdNode & {
  position?: { start: { offset?: number }; end: { offset?: number } };
};

/** One top-level node of a syntax tree about to become document blocks. */
export interface PendingRecord {
  node: MdNode;
  record: SourceRecord;
}

/**
 * The record of each top-level node the editor's remark plug-ins left: the node
 * recorded before they ran, or the one a plug-in put in a recorded node's place
 * (a diagram for its code block); link definitions they removed have none.
 */
export function pairRecords(
  pending: PendingRecord[],
  children: readonly MdNode[],
): Map<MdNode, SourceRecord> {
  const present = new Set(children);
  const index = new Map(pending.map((p, i) => [p.node, i]));
  const out = new Map<MdNode, SourceRecord>();
  let next = 0;
  for (const child of children) {
    const at = index.get(child);
    if (at !== undefined) {
      out.set(child, pending[at].record);
      next = at + 1;
      continue;
    }
    while (
      next < pending.length &&
      pending[next].record.kind === "definition" &&
      !present.has(pending[next].node)
    )
      next += 1;
    if (next < pending.length && !present.has(pending[next].node)) {
      out.set(child, pending[next].record);
      next += 1;
    }
  }
  return out;
}

export class NoteSource {
  records: SourceRecord[] = [];
  // What is known about document nodes, which never change: the record a node
  // stands for unchanged, and the unchanged node an edited one was made from.
  /** Blocks that stand for their record's text unchanged. */
  private kept = new WeakMap<PmNode, SourceRecord>();
  /** Blocks made by editing (or splitting) a block of a one-block record: the block they came from. */
  private derived = new WeakMap<PmNode, PmNode>();
  /** For such an unchanged block: the editor's writing of it, and its line-up with the author's text (once needed). */
  private openings = new WeakMap<
    PmNode,
    { old: string; alignment?: Alignment | null }
  >();
  private carriedTexts = new WeakMap<PmNode, Neighbours & { text: string }>();
  readonly plugin: Plugin;

  /**
   * `body` is the note's text as the editor reads it (with "\n" line ends),
   * `written` gives a stretch of it as the note has it, and `eol` is the line end
   * for text the editor writes where the author's does not tell.
   */
  constructor(
    public body: string,
    private written: (start: number, end: number) => string,
    private eol: string,
  ) {
    this.plugin = new Plugin({
      key: new PluginKey("quillory-note-source"),
      state: {
        init: () => null,
        // Only here does a transaction's mapping lead from the blocks it made to
        // those they came from (a view update sees the result of several); what it
        // records are facts about nodes, true whichever state goes on, so a state
        // that is thrown away leaves nothing wrong behind.
        apply: (tr, value) => {
          if (tr.docChanged) this.follow(tr);
          return value;
        },
      },
    });
  }

  /**
   * Starts the records of the top-level nodes of a syntax tree parsed from the
   * body's text at `toBody` offsets; `attach` gives them their document blocks.
   */
  collect(tree: MdNode, toBody: (offset: number) => number): PendingRecord[] {
    const out: PendingRecord[] = [];
    for (const node of (tree as MdNode & { children?: Positioned[] })
      .children ?? []) {
      const start = node.position?.start.offset;
      const end = node.position?.end.offset;
      if (start === undefined || end === undefined) continue;
      // A block's text runs from the start of its first line to the end of its
      // last: the indent before it and the spaces after it belong to it.
      const blank = (c: string | undefined) => c === " " || c === "\t";
      let from = toBody(start);
      while (from > 0 && blank(this.body[from - 1])) from -= 1;
      if (from > 0 && this.body[from - 1] !== "\n") from = toBody(start);
      let to = toBody(end);
      while (blank(this.body[to])) to += 1;
      if (to < this.body.length && this.body[to] !== "\n") to = toBody(end);
      const record: SourceRecord = {
        index: this.records.length,
        start: from,
        end: to,
        nodes: [],
        kind: node.type,
      };
      this.records.push(record);
      out.push({ node, record });
    }
    return out;
  }

  /** The document blocks a record became. */
  attach(record: SourceRecord, nodes: readonly PmNode[]): void {
    record.nodes = nodes;
    for (const node of nodes) this.kept.set(node, record);
  }

  /**
   * Takes over the records of `other`, the source of a new text of the note
   * (changed outside the editor), in place of its own: this source's plug-in
   * follows the document from then on for the new text.
   */
  adopt(other: NoteSource): void {
    this.body = other.body;
    this.written = other.written;
    this.eol = other.eol;
    this.records = other.records;
    this.kept = other.kept;
    this.derived = other.derived;
    this.openings = new WeakMap();
    this.carriedTexts = new WeakMap();
  }

  /** Follows edited blocks back to the blocks they came from. */
  private follow(tr: Transaction): void {
    const user = isUserEdit(tr);
    const back = tr.mapping.invert();
    const before = tr.before;
    // The blocks the two documents share at their starts and ends are the same
    // nodes, and so already followed: only those between them can be new.
    const doc = tr.doc;
    let first = 0;
    const shared = Math.min(before.childCount, doc.childCount);
    while (first < shared && before.child(first) === doc.child(first))
      first += 1;
    let end = doc.childCount;
    let endBefore = before.childCount;
    while (
      end > first &&
      endBefore > first &&
      before.child(endBefore - 1) === doc.child(end - 1)
    ) {
      end -= 1;
      endBefore -= 1;
    }
    let pos = 0;
    for (let i = 0; i < first; i += 1) pos += doc.child(i).nodeSize;
    for (let i = first; i < end; pos += doc.child(i).nodeSize, i += 1) {
      const node = doc.child(i);
      if (this.kept.has(node) || this.derived.has(node)) continue;
      const was = back.map(pos, 1);
      const wasEnd = back.map(pos + node.nodeSize, -1);
      if (was >= wasEnd) continue;
      const found = before.childAfter(was);
      if (
        !found.node ||
        found.offset > was ||
        wasEnd > found.offset + found.node.nodeSize
      )
        continue;
      const kept = this.kept.get(found.node);
      const single = kept?.nodes.length === 1;
      // What plug-ins change on their own (table repairs, say) is no edit of the user's:
      // the block stands for its record's text still, and an edit of it later starts from it.
      if (kept && single && !user) this.kept.set(node, kept);
      else {
        const origin = single ? found.node : this.derived.get(found.node);
        if (origin) this.derived.set(node, origin);
      }
    }
  }

  /**
   * The note's body for `doc`. `placed`, when given, gets where each run of
   * blocks went in it, in order; a run written as nothing (an empty
   * paragraph) is placed where the text before it ends.
   */
  write(
    doc: PmNode,
    writeBlocks: BlockWriter,
    sameReading: SameReading,
    placed?: Placed[],
  ): string {
    const blocks: PmNode[] = [];
    doc.forEach((node) => blocks.push(node));
    const pieces: {
      record: SourceRecord | null;
      text: string;
      unit?: WriteUnit;
      /** Runs written as nothing right after this piece. */
      empty: WriteUnit[];
    }[] = [];
    const emptyFirst: WriteUnit[] = [];
    const putInvisible = (records: readonly SourceRecord[]) => {
      for (const r of records)
        pieces.push({ record: r, text: this.textOf(r), empty: [] });
    };
    const put = (unit: WriteUnit, text: string) => {
      if (text !== "")
        pieces.push({ record: unit.record, text, unit, empty: [] });
      else (pieces[pieces.length - 1]?.empty ?? emptyFirst).push(unit);
    };
    const { units, trailing } = this.unitsOf(blocks);
    units.forEach((unit, u) => {
      const { i, j } = unit;
      // A block's neighbour is the block next to it in the text written, unless
      // text with no block of its own (a link definition) comes between them.
      const around: Neighbours = {
        before: unit.invisibleBefore.length ? undefined : blocks[i - 1],
        after: units[u + 1]?.invisibleBefore.length ? undefined : blocks[j],
      };
      putInvisible(unit.invisibleBefore);
      if (unit.origin === undefined) put(unit, this.textOf(unit.record!));
      else if (unit.origin)
        put(
          unit,
          this.carriedOnce(
            unit.origin,
            blocks[i],
            writeBlocks,
            sameReading,
            around,
          ),
        );
      else
        put(
          unit,
          this.lineEnds(
            writeBlocks(blocks.slice(i, j), around, true),
            this.eol,
          ),
        );
    });
    putInvisible(trailing);

    let out = "";
    const place = (units: readonly WriteUnit[], start: number) => {
      for (const { i, j } of units)
        placed?.push({ from: i, to: j, start, end: out.length });
    };
    place(emptyFirst, 0);
    pieces.forEach((piece, k) => {
      const prev = pieces[k - 1];
      if (!prev)
        out +=
          piece.record?.index === 0 ? this.written(0, piece.record.start) : "";
      else if (
        prev.record &&
        piece.record &&
        piece.record.index === prev.record.index + 1
      ) {
        out += this.written(prev.record.end, piece.record.start);
      } else out += this.eol + this.eol;
      const start = out.length;
      out += piece.text;
      if (piece.unit) place([piece.unit], start);
      place(piece.empty, out.length);
    });
    const last = pieces[pieces.length - 1]?.record;
    return (
      out +
      (last && last.index === this.records.length - 1
        ? this.written(last.end, this.body.length)
        : this.eol)
    );
  }

  /**
   * The document's blocks in the runs they are written in: a record's blocks
   * unchanged (no `origin`), a block edited from `origin`, or blocks with no text
   * of the author's (`origin` null). Text with no block of its own keeps its place
   * before the next run whose record came after it, and `trailing` is the rest.
   */
  private unitsOf(blocks: readonly PmNode[]): {
    units: WriteUnit[];
    trailing: SourceRecord[];
  } {
    const units: WriteUnit[] = [];
    let nextRecord = 0;
    const invisibleUpTo = (end: number) => {
      const out: SourceRecord[] = [];
      for (; nextRecord < end; nextRecord += 1)
        if (this.invisible(this.records[nextRecord]))
          out.push(this.records[nextRecord]);
      return out;
    };
    const add = (
      i: number,
      j: number,
      record: SourceRecord | null,
      origin: PmNode | null | undefined,
    ) => {
      const invisibleBefore = record ? invisibleUpTo(record.index) : [];
      if (record) nextRecord = Math.max(nextRecord, record.index + 1);
      units.push({ i, j, record, origin, invisibleBefore });
    };
    for (let i = 0; i < blocks.length;) {
      const block = blocks[i];
      const kept = this.kept.get(block);
      if (
        kept &&
        (kept.nodes.length === 1 ||
          (kept.nodes[0] === block &&
            kept.nodes.every((n, k) => blocks[i + k] === n)))
      ) {
        add(i, i + kept.nodes.length, kept, undefined);
        i += kept.nodes.length;
        continue;
      }
      const origin = this.derived.get(block);
      if (origin) {
        add(i, i + 1, this.kept.get(origin)!, origin);
        i += 1;
        continue;
      }
      let j = i + 1;
      while (
        j < blocks.length &&
        !this.kept.has(blocks[j]) &&
        !this.derived.has(blocks[j])
      )
        j += 1;
      add(i, j, null, null);
      i = j;
    }
    return { units, trailing: invisibleUpTo(this.records.length) };
  }

  private invisible(record: SourceRecord): boolean {
    return record.nodes.length === 0 && record.kind === "definition";
  }

  private textOf(record: SourceRecord): string {
    return this.written(record.start, record.end);
  }

  /** A text the editor wrote, with the line ends of the text it stands for. */
  private lineEnds(text: string, eol: string): string {
    return eol === "\n" ? text : text.replace(/\r?\n/g, eol);
  }

  /**
   * An edited block: the author's text with the edit carried over, when that reads
   * as the editor's writing does. The text is kept while the block and its
   * neighbours stay as they are: a report after a key writes again only the block
   * that key changed.
   */
  private carriedOnce(
    origin: PmNode,
    block: PmNode,
    writeBlocks: BlockWriter,
    sameReading: SameReading,
    around: Neighbours,
  ): string {
    const kept = this.carriedTexts.get(block);
    if (kept && kept.before === around.before && kept.after === around.after)
      return kept.text;
    const text = this.carried(origin, block, writeBlocks, sameReading, around);
    this.carriedTexts.set(block, { text, ...around });
    return text;
  }

  /** The text of `block`, made by editing the unchanged block `origin`. */
  private carried(
    origin: PmNode,
    block: PmNode,
    writeBlocks: BlockWriter,
    sameReading: SameReading,
    around: Neighbours,
  ): string {
    const record = this.kept.get(origin)!;
    const next = writeBlocks([block], around, false);
    let opening = this.openings.get(origin);
    if (!opening) {
      opening = { old: writeBlocks([origin], {}, false) };
      this.openings.set(origin, opening);
    }
    const { old } = opening;
    if (next === old) return this.textOf(record);
    if (next === "") return "";
    const src = this.body.slice(record.start, record.end);
    // The block's own line end, or the note's for a block written on one line.
    const own = this.textOf(record);
    const eol = own.includes("\r\n")
      ? "\r\n"
      : own.includes("\n")
        ? "\n"
        : this.eol;
    // A block that keeps next to nothing of the one it was made from (the new
    // block of an Enter at its end) has no text of the author's.
    if (keepsLittle(old, next)) return this.lineEnds(next, eol);
    opening.alignment ??= align(src, old);
    const { alignment } = opening;
    if (!alignment) return this.lineEnds(next, eol);
    const typed = plainTyping(src, old, next, alignment);
    if (typed !== null) return this.lineEnds(typed, eol);
    // Author's text only the note has, right where text was typed, goes before it or
    // else after it; failing both, the author's spelling just before the change gives
    // way to the editor's, a stretch at a time.
    const tries: [boolean, number][] = [
      [true, 0],
      [false, 0],
      ...Array.from(
        { length: WIDEST },
        (_, k) => [true, k + 1] as [boolean, number],
      ),
    ];
    let tried = "";
    for (const [before, widen] of tries) {
      const candidate = carryOver(src, old, next, alignment, before, widen);
      if (candidate === tried) continue;
      if (candidate === next || sameReading(candidate, block, next))
        return this.lineEnds(candidate, eol);
      tried = candidate;
    }
    // Failing those, only the lines the edit changed in the editor's writing.
    for (const candidate of carryLines(src, old, next))
      if (sameReading(candidate, block, next))
        return this.lineEnds(candidate, eol);
    return this.lineEnds(next, eol);
  }
}
