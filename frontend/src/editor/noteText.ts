// What the note's own text tells the editor: its shape (front matter, line ends,
// the text the editor reads), the record of the source text behind each block,
// and the link definitions and list style that a changed block is written with.

import { markdownInMapped, splitSource, type SourceShape } from "./markdown";
import type { SourceSink } from "./parser";
import { definitionsOf, noteStyleOf, type NoteStyle } from "./write/markers";
import { NoteSource } from "./write/source";

/** A link definition's address and title. */
export interface Definition {
  url: string;
  title: string | null;
}

export interface NoteText {
  shape: SourceShape;
  /** The text the editor reads: the body after the conversions on the way in. */
  text: string;
  source: NoteSource;
  /** Where the text from `offset` of `text` on goes; the first piece also gives the note's style. */
  sinkAt(offset: number, first: boolean): SourceSink;
  /** The note's link definitions by label, the first of each. */
  definitions: Map<string, Definition>;
  /** The definitions as the note writes them. */
  definitionTexts: string[];
  style(): NoteStyle;
}

export function readNoteText(content: string): NoteText {
  const shape = splitSource(content);
  const mapped = markdownInMapped(shape.body);
  const source = new NoteSource(shape.body, shape.written, shape.eol);
  const definitions = new Map<string, Definition>();
  const definitionTexts: string[] = [];
  let style: NoteStyle = { bullet: "" };
  const sinkAt = (offset: number, first: boolean): SourceSink => ({
    source,
    toBody: (at) => mapped.toSource(offset + at),
    read: (tree, stage) => {
      if (stage === "transformed") {
        if (first) style = noteStyleOf(tree as never);
        return;
      }
      for (const [id, def] of definitionsOf(tree as never))
        if (!definitions.has(id)) definitions.set(id, def);
      visitDefinitions(tree, (start, end) =>
        definitionTexts.push(
          shape.body.slice(
            mapped.toSource(offset + start),
            mapped.toSource(offset + end),
          ),
        ),
      );
    },
  });
  return {
    shape,
    text: mapped.text,
    source,
    sinkAt,
    definitions,
    definitionTexts,
    style: () => style,
  };
}

/** Calls `fn` with the offsets of every link definition in a syntax tree. */
function visitDefinitions(
  tree: unknown,
  fn: (start: number, end: number) => void,
): void {
  const walk = (node: {
    type?: string;
    children?: unknown[];
    position?: { start: { offset?: number }; end: { offset?: number } };
  }) => {
    if (
      node.type === "definition" &&
      node.position?.start.offset !== undefined &&
      node.position.end.offset !== undefined
    ) {
      fn(node.position.start.offset, node.position.end.offset);
    }
    for (const child of node.children ?? []) walk(child as typeof node);
  };
  walk(tree as never);
}
