// The author's choices among the ways Markdown spells one thing: the bullet and
// the ordered-list delimiter, setext or ATX headings, a backslash or spaces for a
// hard break, the emphasis characters, the code fence, and reference-style links.
// They are read from the note's text when it is parsed, kept as attributes of the
// document's nodes and marks, and used again when a block the user changed is
// written, so the block keeps the author's spelling. What the user makes anew (a
// break, a bold word) is written the way the note writes it most.

import type { Ctx } from "@milkdown/ctx";
import {
  bulletListSchema,
  codeBlockSchema,
  emphasisSchema,
  hardbreakSchema,
  headingSchema,
  listItemSchema,
  orderedListSchema,
  strongSchema,
} from "@milkdown/preset-commonmark";
import { gfmTableToMarkdown } from "mdast-util-gfm-table";
import type { Node as PmNode } from "@milkdown/prose/model";
import type { MarkSchema, NodeSchema } from "@milkdown/transformer";
import { $remark, type $MarkSchema, type $NodeSchema } from "@milkdown/utils";
import { defaultHandlers } from "mdast-util-to-markdown";
import { BACKSLASH_BREAK } from "../markdown";
import type {
  Handle,
  Options as StringifyOptions,
  State,
} from "mdast-util-to-markdown";
import type { Node as MdNode, Parent } from "unist";
import { SKIP, visit } from "unist-util-visit";

type Marked = MdNode & {
  marker?: string;
  setext?: string;
  fence?: string;
  ordered?: boolean;
  children?: Marked[];
  position?: { start: { offset?: number }; end: { offset?: number } };
};

const startOf = (node: Marked) => node.position?.start.offset;

/**
 * The marker of a hard break that stands for a line end of the note's text: the
 * editor shows such line ends as breaks and writes them back as line ends. A
 * break the user makes has no marker and is written in the note's style.
 */
export const LINE_END_BREAK = "\n";

/** Records on the syntax tree how the note's text spells its lists, headings, breaks and code. */
export const remarkSourceMarkers = $remark(
  "remarkSourceMarkers",
  () => () => (tree: MdNode, file: { value?: unknown }) => {
    const text = String(file.value ?? "");
    visit(tree, (node: Marked) => {
      const start = startOf(node);
      if (start === undefined) return;
      switch (node.type) {
        case "list": {
          const item = node.children?.[0];
          const at = item ? startOf(item) : undefined;
          if (at === undefined) return;
          if (node.ordered) {
            const m = /^\d{1,9}([.)])/.exec(text.slice(at, at + 10));
            if (m) node.marker = m[1];
          } else if ("-*+".includes(text[at])) node.marker = text[at];
          return;
        }
        case "heading": {
          // A setext heading keeps its underline as written.
          const written = text.slice(start, node.position!.end.offset);
          node.setext = /^ {0,3}#/.test(written)
            ? ""
            : (written.slice(written.lastIndexOf("\n") + 1).trim() ?? "");
          return;
        }
        case "break": {
          const written = text
            .slice(start, node.position!.end.offset)
            .replace(/\r?\n$/, "");
          if (written === "\\" || /^[ \t]+$/.test(written))
            node.marker = written;
          return;
        }
        case "code": {
          const m = /^[ \t]*(`{3,}|~{3,})/.exec(text.slice(start, start + 40));
          node.fence = m ? m[1] : "indent";
          return;
        }
      }
    });
  },
);

type Extra = Record<string, unknown>;

/**
 * A schema whose node keeps more attributes: `read` gives them from the syntax
 * node, `write` gives the properties of the syntax node of type `written`. The
 * schema's own runners read and write the node; what they made, the last node
 * of the one open around it, then gets the attributes or properties.
 */
function keeping(
  base: NodeSchema,
  attrs: Record<string, unknown>,
  read: (node: Marked) => Extra,
  written: string,
  write: (node: PmNode) => Extra,
): NodeSchema {
  const defaults = Object.fromEntries(
    Object.entries(attrs).map(([name, value]) => [name, { default: value }]),
  );
  return {
    ...base,
    attrs: { ...base.attrs, ...defaults },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        base.parseMarkdown.runner(state, node, type);
        const parent = state.top()!;
        const made = parent.pop()!;
        parent.push(
          made.type.create(
            { ...made.attrs, ...read(node as Marked) },
            made.content,
            made.marks,
          ),
        );
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        base.toMarkdown.runner(state, node);
        const parent = state.top()!;
        const made = parent.pop()!;
        parent.push(made.type === written ? { ...made, ...write(node) } : made);
      },
    },
  };
}

/** Keeps the markers as attributes of the nodes that carry them, by changing the presets' schemas in place. */
export function keepSourceMarkers(ctx: Ctx): void {
  const extend = <T extends string>(
    schema: $NodeSchema<T>,
    change: (base: NodeSchema) => NodeSchema,
  ) => ctx.update(schema.key, (prev) => (c: Ctx) => change(prev(c)));
  const marker = (node: Marked) => ({ marker: node.marker ?? "" });
  const markerOf = (node: PmNode) => ({ marker: node.attrs.marker });

  extend(bulletListSchema, (base) =>
    keeping(base, { marker: "" }, marker, "list", markerOf),
  );
  extend(orderedListSchema, (base) =>
    keeping(base, { marker: "" }, marker, "list", markerOf),
  );
  // A list item made in the editor is a tight one, as a person types a list.
  extend(listItemSchema, (base) => ({
    ...base,
    attrs: { ...base.attrs, spread: { ...base.attrs?.spread, default: false } },
  }));
  extend(headingSchema, (base) =>
    keeping(
      base,
      { setext: "" },
      (n) => ({ setext: n.setext ?? "" }),
      "heading",
      (n) => ({ setext: n.attrs.setext }),
    ),
  );
  extend(hardbreakSchema, (base) =>
    keeping(base, { marker: "" }, marker, "break", markerOf),
  );
  // Emphasis made in the editor has no marker of its own: it takes the note's.
  const noMarker = <T extends string>(schema: $MarkSchema<T>) =>
    ctx.update(schema.key, (prev) => (c: Ctx) => {
      const base: MarkSchema = prev(c);
      return {
        ...base,
        attrs: {
          ...base.attrs,
          marker: { ...base.attrs?.marker, default: "" },
        },
      };
    });
  noMarker(strongSchema);
  noMarker(emphasisSchema);
  extend(codeBlockSchema, (base) =>
    keeping(
      base,
      { fence: "" },
      (n) => ({ fence: n.fence ?? "" }),
      "code",
      (n) => ({ fence: n.attrs.fence }),
    ),
  );
}

/** How the note spells what the user makes anew, from what its text uses most ("" where it tells nothing). */
export interface NoteStyle {
  bullet: "-" | "*" | "+" | "";
  /** A backslash or the run of spaces before the line end. */
  hardBreak: string;
  strong: "*" | "_" | "";
  emphasis: "*" | "_" | "";
}

export const NO_STYLE: NoteStyle = {
  bullet: "",
  hardBreak: "",
  strong: "",
  emphasis: "",
};

const BULLETS = ["-", "*", "+"] as const;

/** The style a note's own text uses most, for what is made in the editor. */
export function noteStyleOf(tree: MdNode): NoteStyle {
  const counts = new Map<string, Map<string, number>>();
  const count = (kind: string, marker: string | undefined) => {
    if (!marker) return;
    const of = counts.get(kind) ?? new Map<string, number>();
    of.set(marker, (of.get(marker) ?? 0) + 1);
    counts.set(kind, of);
  };
  visit(tree, (node: Marked) => {
    if (node.type === "list" && !node.ordered) count("list", node.marker);
    else if (node.type === "break" && node.marker !== LINE_END_BREAK)
      count("break", node.marker);
    else if (node.type === "strong" || node.type === "emphasis")
      count(node.type, node.marker);
  });
  // The most used marker, the earlier of `order` on a tie.
  const most = (kind: string, order: readonly string[] = []) => {
    let best = "";
    let n = 0;
    const of = counts.get(kind) ?? new Map<string, number>();
    for (const marker of [...order, ...of.keys()]) {
      if ((of.get(marker) ?? 0) > n) {
        best = marker;
        n = of.get(marker)!;
      }
    }
    return best;
  };
  return {
    bullet: most("list", BULLETS) as NoteStyle["bullet"],
    hardBreak: most("break", ["\\"]),
    strong: most("strong", ["*", "_"]) as NoteStyle["strong"],
    emphasis: most("emphasis", ["*", "_"]) as NoteStyle["emphasis"],
  };
}

// Tables are written with one space around each cell, not lined up: an edit of
// one cell then changes only its own row, however the author laid the table out.
const tables = gfmTableToMarkdown({ tablePipeAlign: false });

/** How a link was written as a reference: its label as the author wrote it, and its kind. */
export interface Reference {
  label: string;
  identifier: string;
  referenceType: "full" | "collapsed" | "shortcut";
}

type Definition = MdNode & {
  identifier: string;
  url: string;
  title?: string | null;
};
type ReferenceNode = Parent &
  Reference & { type: "linkReference" | "imageReference"; alt?: string };

/** The address each reference label of a syntax tree stands for (the first definition of a label counts). */
export function definitionsOf(
  tree: MdNode,
): Map<string, { url: string; title: string | null }> {
  const out = new Map<string, { url: string; title: string | null }>();
  visit(tree, "definition", (node: Definition) => {
    if (!out.has(node.identifier))
      out.set(node.identifier, { url: node.url, title: node.title ?? null });
  });
  return out;
}

/**
 * References become links and pictures with their definition's address, and the
 * definitions leave the tree (the note keeps their text); a link remembers how it
 * was written, so it is written as a reference again.
 */
export const remarkReferenceLinks = $remark(
  "remarkReferenceLinks",
  () => () => (tree: MdNode) => {
    const definitions = definitionsOf(tree);
    visit(
      tree,
      (node: MdNode, index: number | undefined, parent: Parent | undefined) => {
        if (!parent || index === undefined) return;
        if (node.type === "definition") {
          parent.children.splice(index, 1);
          return [SKIP, index] as const;
        }
        if (node.type !== "linkReference" && node.type !== "imageReference")
          return;
        const ref = node as ReferenceNode;
        const def = definitions.get(ref.identifier);
        if (!def) return;
        parent.children[index] =
          ref.type === "imageReference"
            ? ({
                type: "image",
                url: def.url,
                title: def.title,
                alt: ref.alt,
              } as MdNode)
            : ({
                type: "link",
                url: def.url,
                title: def.title,
                children: ref.children,
                data: {
                  reference: {
                    label: ref.label,
                    identifier: ref.identifier,
                    referenceType: ref.referenceType,
                  },
                },
              } as MdNode);
        return [SKIP, index] as const;
      },
    );
  },
);
type LinkNode = Parent & {
  url: string;
  title?: string | null;
  reference?: Reference | null;
};
type ListNode = Parent & {
  ordered?: boolean;
  marker?: string;
  avoid?: string[];
};

/** Sets some options of `state` while `fn` runs. */
function withOptions<T>(
  state: State,
  options: Partial<StringifyOptions>,
  fn: () => T,
): T {
  const saved = { ...state.options };
  Object.assign(state.options, options);
  try {
    return fn();
  } finally {
    for (const key of Object.keys(options) as (keyof StringifyOptions)[]) {
      if (key in saved)
        (state.options as Record<string, unknown>)[key] = saved[key];
      else delete (state.options as Record<string, unknown>)[key];
    }
  }
}

type Handlers = Partial<Record<string, Handle>>;

const WORD_CHARACTER = /[\p{L}\p{N}]/u;

/**
 * Writers for the syntax tree that follow the recorded markers, over the
 * editor's own writers `base`. `definitions` gives the address each reference
 * label of the note stands for; a link keeps its reference only while its
 * address is still that one.
 */
export function markerHandlers(
  style: () => NoteStyle,
  definitions: () => ReadonlyMap<string, { url: string; title: string | null }>,
): (base: Handlers) => Handlers {
  const list: Handle = (node: ListNode, parent, state, info) => {
    const own = node.marker ?? "";
    if (node.ordered) {
      const delimiter = own === ")" || own === "." ? own : ".";
      const other = delimiter === "." ? ")" : ".";
      return withOptions(
        state,
        { bulletOrdered: node.avoid?.includes(delimiter) ? other : delimiter },
        () => defaultHandlers.list(node as never, parent as never, state, info),
      );
    }
    const wanted = [
      own,
      style().bullet,
      state.options.bullet ?? "-",
      ...BULLETS,
    ].filter(Boolean) as string[];
    const bullet = (wanted.find((b) => !node.avoid?.includes(b)) ?? "-") as
      "-" | "*" | "+";
    return withOptions(
      state,
      { bullet, bulletOther: BULLETS.find((b) => b !== bullet) },
      () => defaultHandlers.list(node as never, parent as never, state, info),
    );
  };
  const heading: Handle = (
    node: Parent & { setext?: string; depth?: number },
    parent,
    state,
    info,
  ) => {
    const underline = node.setext ?? "";
    const written = withOptions(state, { setext: underline !== "" }, () =>
      defaultHandlers.heading(node as never, parent as never, state, info),
    );
    // The author's underline, while it still fits the level.
    const rule = node.depth === 1 ? "=" : "-";
    return underline[0] === rule && /\n[=-]+$/.test(written)
      ? written.replace(/[=-]+$/, underline)
      : written;
  };
  const table = tables.handlers!.table!;
  const hardBreak: Handle = (
    node: MdNode & { marker?: string },
    parent,
    state,
    info,
  ) => {
    const written = defaultHandlers.break(
      node as never,
      parent as never,
      state,
      info,
    );
    // A line end of the note is written as the serialiser writes a break, which the
    // clean-up of the way out turns into a line end.
    const marker = node.marker || style().hardBreak || "\\";
    if (written !== "\\\n" || marker === LINE_END_BREAK) return written;
    return marker === "\\" ? `${BACKSLASH_BREAK}\n` : `${marker}\n`;
  };
  const code: Handle = (
    node: MdNode & { fence?: string },
    parent,
    state,
    info,
  ) => {
    const fence = node.fence ?? "";
    const options: Partial<StringifyOptions> =
      fence === "indent"
        ? { fences: false }
        : fence.startsWith("~")
          ? { fence: "~" }
          : { fence: "`" };
    return withOptions(state, options, () =>
      defaultHandlers.code(node as never, parent as never, state, info),
    );
  };
  const link: Handle = (node: LinkNode, parent, state, info) => {
    const ref = node.reference;
    const def = ref ? definitions().get(ref.identifier) : undefined;
    if (
      ref &&
      def &&
      def.url === node.url &&
      (def.title || null) === (node.title || null)
    ) {
      const reference = {
        type: "linkReference",
        children: node.children,
        ...ref,
      };
      return defaultHandlers.linkReference(
        reference as never,
        parent as never,
        state,
        info,
      );
    }
    return defaultHandlers.link(node as never, parent as never, state, info);
  };
  // Emphasis made in the editor takes the note's character; "_" opens and closes
  // only beside spaces and punctuation, so inside a word it is written as "*".
  const attention =
    (kind: "strong" | "emphasis", own: Handle): Handle =>
    (node: Parent & { marker?: string }, parent, state, info) => {
      const chosen = node.marker || style()[kind] || "*";
      const inWord =
        WORD_CHARACTER.test(info.before.slice(-1)) ||
        WORD_CHARACTER.test(info.after.charAt(0));
      const marker = chosen === "_" && inWord ? "*" : chosen;
      return own({ ...node, marker } as never, parent, state, info);
    };
  return (base) => ({
    ...base,
    list,
    heading,
    table,
    break: hardBreak,
    code,
    link,
    strong: attention("strong", base.strong ?? defaultHandlers.strong),
    emphasis: attention("emphasis", base.emphasis ?? defaultHandlers.emphasis),
    text: plainEdgeText(base.text ?? defaultHandlers.text),
  });
}

// Spaces and tabs that stand at the start or end of a line of text, which the
// serialiser writes as character references: Markdown drops them on reading, so
// they are written as nothing.
const EDGE_WHITESPACE = /(?<!\\)&#x(?:20|9);/g;

/** The text writer, writing edge spaces as a person would: not at all. */
function plainEdgeText(text: Handle): Handle {
  return (node, parent, state, info) =>
    text(node, parent, state, info).replace(EDGE_WHITESPACE, "");
}
