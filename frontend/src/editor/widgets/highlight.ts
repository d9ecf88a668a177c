// Code highlighting: Prism's tokens from refractor's common grammars, drawn as
// inline decorations with the token classes, as Milkdown's Prism plug-in draws
// them. The decorations are kept per code block and redrawn only for the blocks a
// change touches, so neither typing nor the pieces of a long note coming in
// highlight the whole note again. The grammars are loaded with the notes that
// have a fenced block naming a language, or when a block first gets one.

import type { Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey, type Transaction } from "@milkdown/prose/state";
import { Decoration, DecorationSet } from "@milkdown/prose/view";
import { $prose } from "@milkdown/utils";
import type { refractor as Grammars } from "refractor";

type Refractor = typeof Grammars;
import { PIECE_META } from "../pieceLoader";

const CODE_BLOCK = "code_block";

interface Token {
  text: string;
  className: string[];
}

type HastNode = {
  type: string;
  value?: string;
  children?: HastNode[];
  properties?: { className?: string[] };
};

function flatten(nodes: HastNode[], className: string[] = []): Token[] {
  return nodes.flatMap((node) =>
    node.type === "element"
      ? flatten(node.children ?? [], [
          ...className,
          ...(node.properties?.className ?? []),
        ])
      : [{ text: node.value ?? "", className }],
  );
}

let grammars: Refractor | null = null;
let loading: Promise<void> | null = null;

/** Loads the grammars once for the page. */
export function loadGrammars(): Promise<void> {
  loading ??= import("refractor").then(({ refractor }) => {
    grammars = refractor;
  });
  return loading;
}

function blockDecorations(
  grammar: Refractor,
  node: PmNode,
  pos: number,
  languages: string[],
): Decoration[] {
  const language = String(node.attrs.language ?? "");
  if (!language || !languages.includes(language)) {
    if (language)
      console.warn(
        "Unsupported language detected, this language has not been supported by current prism config: ",
        language,
      );
    return [];
  }
  const out: Decoration[] = [];
  let from = pos + 1;
  for (const token of flatten(
    grammar.highlight(node.textContent, language).children as HastNode[],
  )) {
    const to = from + token.text.length;
    if (token.className.length)
      out.push(
        Decoration.inline(from, to, { class: token.className.join(" ") }),
      );
    from = to;
  }
  return out;
}

/** The code blocks overlapping `from`..`to`, by position. */
function codeBlocksIn(
  doc: PmNode,
  from: number,
  to: number,
  found: Set<number>,
): void {
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.name === CODE_BLOCK) {
      found.add(pos);
      return false;
    }
    return !node.isTextblock;
  });
}

/** The code blocks in the ranges of the new document that a transaction's steps wrote. */
function touchedBlocks(tr: Transaction): Set<number> {
  const found = new Set<number>();
  tr.mapping.maps.forEach((map, i) => {
    const rest = tr.mapping.slice(i + 1);
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      codeBlocksIn(tr.doc, rest.map(newStart, -1), rest.map(newEnd, 1), found);
    });
  });
  return found;
}

interface Highlights {
  set: DecorationSet;
  /** Code blocks still to highlight, by position, in document order. */
  pending: number[];
}

const key = new PluginKey<Highlights>("MILKDOWN_PRISM");
/** Blocks highlighted when the editor starts, and then per task while the page is idle. */
const FIRST_BLOCKS = 24;
const BLOCKS_PER_TASK = 16;

const idle = typeof window.requestIdleCallback === "function";
const later = (fn: () => void): number =>
  idle
    ? window.requestIdleCallback(fn, { timeout: 500 })
    : window.setTimeout(fn, 20);
const cancelLater = (id: number) =>
  idle ? window.cancelIdleCallback(id) : window.clearTimeout(id);

/**
 * Highlights what the user meets first at once (the first blocks of the note,
 * every block an edit touches) and the rest in small steps while the page is idle,
 * so a note with many code blocks, or the pieces of a long one, open without it.
 */
export function createHighlighter(): Plugin<Highlights> {
  let languages: string[] = [];
  const highlight = (
    doc: PmNode,
    set: DecorationSet,
    positions: Iterable<number>,
  ) => {
    if (!grammars) return set;
    if (languages.length === 0) languages = grammars.listLanguages();
    let next = set;
    for (const pos of positions) {
      const node = doc.nodeAt(pos);
      if (node?.type.name !== CODE_BLOCK) continue;
      next = next.remove(next.find(pos + 1, pos + node.nodeSize - 1));
      next = next.add(doc, blockDecorations(grammars, node, pos, languages));
    }
    return next;
  };
  return new Plugin<Highlights>({
    key,
    state: {
      init: (_config, { doc }) => {
        const all = new Set<number>();
        codeBlocksIn(doc, 0, doc.content.size, all);
        const pending = [...all];
        if (!grammars) return { set: DecorationSet.empty, pending };
        return {
          set: highlight(
            doc,
            DecorationSet.empty,
            pending.splice(0, FIRST_BLOCKS),
          ),
          pending,
        };
      },
      apply: (tr, { set, pending }) => {
        const step = tr.getMeta(key) as { highlight: number } | undefined;
        if (!tr.docChanged && !step) return { set, pending };
        let next = tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
        let waiting = tr.docChanged
          ? pending
              .map((pos) => tr.mapping.mapResult(pos, 1))
              .filter((r) => !r.deleted)
              .map((r) => r.pos)
          : pending;
        if (tr.docChanged) {
          const touched = touchedBlocks(tr);
          // Without the grammars yet, touched blocks wait for them too.
          if (tr.getMeta(PIECE_META) || !grammars)
            waiting = [...new Set([...waiting, ...touched])].sort(
              (a, b) => a - b,
            );
          else {
            next = highlight(tr.doc, next, touched);
            waiting = waiting.filter((pos) => !touched.has(pos));
          }
        }
        if (step) {
          const now = waiting.slice(0, step.highlight);
          waiting = waiting.slice(step.highlight);
          next = highlight(tr.doc, next, now);
        }
        return { set: next, pending: waiting };
      },
    },
    view: (view) => {
      let job: number | null = null;
      let gone = false;
      const named = (pos: number) =>
        Boolean(view.state.doc.nodeAt(pos)?.attrs.language);
      const schedule = () => {
        const pending = key.getState(view.state)?.pending ?? [];
        if (job !== null || pending.length === 0) return;
        if (!grammars) {
          // The first block with a language brings the grammars in, and is drawn as soon as they are.
          if (pending.some(named)) {
            void loadGrammars().then(
              () =>
                !gone &&
                view.dispatch(
                  view.state.tr.setMeta(key, { highlight: FIRST_BLOCKS }),
                ),
              (err) =>
                console.warn("[editor] loading the code grammars failed:", err),
            );
          }
          return;
        }
        job = later(() => {
          job = null;
          view.dispatch(
            view.state.tr.setMeta(key, { highlight: BLOCKS_PER_TASK }),
          );
        });
      };
      schedule();
      return {
        update: schedule,
        destroy: () => {
          gone = true;
          if (job !== null) cancelLater(job);
        },
      };
    },
    props: {
      decorations(state) {
        return key.getState(state)?.set;
      },
    },
  });
}

export const highlighting = $prose(createHighlighter);
