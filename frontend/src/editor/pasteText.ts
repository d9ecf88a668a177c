// Plain text pasted into the editor goes in as the text it is. Its Markdown is
// read as Markdown, as the clipboard plug-in reads it, but the white space around
// it stays (Markdown would drop it, and a tab in front would make a code block of
// it), and its line ends are line ends of the note inside a paragraph, as the
// note's own are, where the way through the page's HTML made hard breaks of them.
// A blank line starts a new paragraph.

import { parserCtx } from "@milkdown/core";
import {
  Fragment,
  Slice,
  type Node as PmNode,
  type Schema,
} from "@milkdown/prose/model";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import { $prose } from "@milkdown/utils";
import { LINE_END_BREAK } from "./write/markers";

/** The white space (spaces, tabs, line ends) at one end of a pasted text, as document content. */
interface Edge {
  /** The inline content it gives the paragraph it joins. */
  inline: PmNode[];
  /** Whether it holds a blank line, which ends the paragraph there. */
  splits: boolean;
}

const BLANK_LINE = /\n[ \t]*\n/;

function edgeOf(space: string, schema: Schema): Edge {
  const splits = BLANK_LINE.test(space);
  // Past a blank line only the spaces of the line the text goes on in count.
  const kept = splits ? "" : space;
  const inline: PmNode[] = [];
  kept.split("\n").forEach((run, k) => {
    if (k > 0)
      inline.push(schema.nodes.hardbreak.create({ marker: LINE_END_BREAK }));
    if (run !== "") inline.push(schema.text(run));
  });
  return { inline, splits };
}

const isParagraph = (node: PmNode | null | undefined): node is PmNode =>
  node?.type.name === "paragraph";

/** The text without marks that is all a slice holds, if that is what it holds. */
function textAlone(slice: Slice): PmNode | null {
  const only = slice.content.childCount === 1 ? slice.content.child(0) : null;
  const text =
    isParagraph(only) && only.childCount === 1 ? only.child(0) : only;
  return text?.isText && text.marks.length === 0 ? text : null;
}

/**
 * The slice a plain text pastes, from the document `parse` reads its text
 * without the white space at its ends; null when it reads as nothing.
 */
export function plainTextSlice(
  text: string,
  schema: Schema,
  parse: (markdown: string) => PmNode | null,
): Slice | null {
  const normal = text.replace(/\r\n?/g, "\n");
  const [, leading, middle, trailing] = /^([ \t\n]*)([\s\S]*?)([ \t\n]*)$/.exec(
    normal,
  )!;
  const blocks: PmNode[] = [];
  if (middle !== "") {
    const doc = parse(middle);
    if (!doc) return null;
    doc.forEach((block) => blocks.push(block));
  }
  const paragraph = (inline: readonly PmNode[]) =>
    schema.nodes.paragraph.create(null, inline);
  const lead = edgeOf(leading, schema);
  const trail = edgeOf(trailing, schema);
  if (blocks.length === 0) {
    // Only white space: it goes in as it is, a blank line in it as a split.
    const both = edgeOf(normal, schema);
    const content = both.splits
      ? [paragraph([]), paragraph([])]
      : [paragraph(both.inline)];
    return Slice.maxOpen(Fragment.from(content));
  }
  if (lead.splits) blocks.unshift(paragraph([]));
  else if (lead.inline.length > 0)
    blocks.splice(
      0,
      1,
      ...(isParagraph(blocks[0])
        ? [blocks[0].copy(Fragment.from(lead.inline).append(blocks[0].content))]
        : [paragraph(lead.inline), blocks[0]]),
    );
  const at = blocks.length - 1;
  if (trail.splits) blocks.push(paragraph([]));
  else if (trail.inline.length > 0)
    blocks.splice(
      at,
      1,
      ...(isParagraph(blocks[at])
        ? [
            blocks[at].copy(
              blocks[at].content.append(Fragment.from(trail.inline)),
            ),
          ]
        : [blocks[at], paragraph(trail.inline)]),
    );
  return Slice.maxOpen(Fragment.from(blocks));
}

/** Takes over pastes of plain text alone (no HTML, no files) outside code. */
export const plainTextPaste = $prose(
  (ctx) =>
    new Plugin({
      key: new PluginKey("quillory-plain-text-paste"),
      props: {
        handlePaste: (view, event) => {
          const data = event.clipboardData;
          if (!data || !view.editable) return false;
          if (
            data.files.length > 0 ||
            data.getData("text/html") !== "" ||
            data.getData("vscode-editor-data") !== ""
          )
            return false;
          const text = data.getData("text/plain");
          if (text === "" || view.state.selection.$from.parent.type.spec.code)
            return false;
          const parse = ctx.get(parserCtx);
          const slice = plainTextSlice(text, view.state.schema, (markdown) => {
            const doc = parse(markdown);
            return typeof doc === "string" ? null : (doc ?? null);
          });
          if (!slice) return false;
          // Text alone takes the marks around the caret, as the clipboard plug-in has it.
          const textOnly = textAlone(slice);
          const tr = textOnly
            ? view.state.tr.replaceSelectionWith(textOnly, true)
            : view.state.tr.replaceSelection(slice);
          view.dispatch(
            tr
              .scrollIntoView()
              .setMeta("paste", true)
              .setMeta("uiEvent", "paste"),
          );
          return true;
        },
      },
    }),
);
