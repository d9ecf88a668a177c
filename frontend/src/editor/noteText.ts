// What the note's own text tells the editor: its shape (front matter, line ends,
// the text the editor reads), the record of the source text behind each block,
// and the link definitions and list style that a changed block is written with.

import { sourceOffsets, splitSource, type SourceShape } from "./markdown";
import type { PieceText } from "./parse/pieces";
import type { SourceSink } from "./parser";
import {
  definitionsOf,
  NO_STYLE,
  noteStyleOf,
  type NoteStyle,
} from "./write/markers";
import { NoteSource } from "./write/source";

/** A link definition's address and title. */
export interface Definition {
  url: string;
  title: string | null;
}

export interface NoteText {
  shape: SourceShape;
  source: NoteSource;
  /**
   * Where a piece of the body goes; the pieces of the editor's first document
   * (`opening`) also give the note's style.
   */
  sinkFor(piece: PieceText, opening: boolean): SourceSink;
  /** The note's link definitions by label, the first of each. */
  definitions: Map<string, Definition>;
  /** The definitions as the note writes them. */
  definitionTexts: string[];
  style(): NoteStyle;
}

export function readNoteText(content: string): NoteText {
  const shape = splitSource(content);
  const source = new NoteSource(shape.body, shape.written, shape.eol);
  const definitions = new Map<string, Definition>();
  const definitionTexts: string[] = [];
  // The blocks of the first document, read for the note's style when it is first asked for.
  let styled: unknown[] | null = [];
  let style: NoteStyle = NO_STYLE;
  const sinkFor = (piece: PieceText, opening: boolean): SourceSink => {
    const toSource = sourceOffsets(piece.replaced);
    const toBody = (at: number) => piece.offset + toSource(at);
    return {
      source,
      toBody,
      read: (tree, stage) => {
        if (stage === "transformed") {
          if (opening && styled)
            styled.push(...(tree as { children: unknown[] }).children);
          return;
        }
        for (const [id, def] of definitionsOf(tree as never))
          if (!definitions.has(id)) definitions.set(id, def);
        visitDefinitions(tree, (start, end) =>
          definitionTexts.push(shape.body.slice(toBody(start), toBody(end))),
        );
      },
    };
  };
  return {
    shape,
    source,
    sinkFor,
    definitions,
    definitionTexts,
    style: () => {
      if (styled) {
        style = noteStyleOf({ type: "root", children: styled } as never);
        styled = null;
      }
      return style;
    },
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
