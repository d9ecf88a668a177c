// Code highlighting: Prism's tokens from refractor's common grammars, drawn as
// inline decorations with the token classes, as Milkdown's Prism plug-in draws
// them. The decorations are kept per code block and redrawn only for the blocks a
// change touches, so neither typing nor the pieces of a long note coming in
// highlight the whole note again. The grammars are loaded with the notes that
// have a fenced block naming a language, or when a block first gets one.

import type { Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey, type Transaction } from "@milkdown/prose/state";
import {
  Decoration,
  DecorationSet,
  type EditorView,
} from "@milkdown/prose/view";
import { $prose } from "@milkdown/utils";
import type { refractor as Grammars } from "refractor";

type Refractor = typeof Grammars;
import { timed } from "../openTimes";
import { afterPaint, KeyRest } from "../pacing";
import { PIECE_META, piecesComing } from "../pieceLoader";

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

/** The document position at the top of the part of the editor in the window. */
function topInView(view: EditorView): number {
  const box = view.dom.getBoundingClientRect();
  const top = Math.min(Math.max(box.top, 0), window.innerHeight - 1);
  return (
    view.posAtCoords({ left: box.left + box.width / 2, top: top + 1 })?.pos ?? 0
  );
}

interface Highlights {
  set: DecorationSet;
  /** Code blocks still to highlight, by position, in document order. */
  pending: number[];
}

const key = new PluginKey<Highlights>("MILKDOWN_PRISM");
/** Blocks highlighted when the editor starts; later, as many as take this long per step while the keys rest. */
const FIRST_BLOCKS = 24;
const STEP_MS = 15;
/** A step waits until no key has come for this long. */
const QUIET_MS = 150;

/**
 * Highlights what the user meets first at once (the first blocks of the note,
 * every block an edit touches) and the rest in small steps while the keys rest,
 * those in the window first, once the note is whole: a note with many code
 * blocks, or a long one, opens without it, and typing never waits for it.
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
      next = timed("highlight", () =>
        next.add(doc, blockDecorations(grammars!, node, pos, languages)),
      );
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
        const step = tr.getMeta(key) as
          { highlight: number; ms?: number; near?: number } | undefined;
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
          // The blocks from the top of the window on first, then those above it.
          let from = waiting.findIndex((pos) => pos >= (step.near ?? 0));
          if (from < 0) from = 0;
          const order = [...waiting.slice(from), ...waiting.slice(0, from)];
          const start = performance.now();
          const done = new Set<number>();
          for (const pos of order) {
            if (
              done.size >= step.highlight ||
              (step.ms !== undefined && performance.now() - start > step.ms)
            )
              break;
            next = highlight(tr.doc, next, [pos]);
            done.add(pos);
          }
          waiting = waiting.filter((pos) => !done.has(pos));
        }
        return { set: next, pending: waiting };
      },
    },
    view: (view) => {
      let stepping = false;
      let gone = false;
      const keys = new KeyRest();
      const stopWatching = keys.watch(view);
      const named = (pos: number) =>
        Boolean(view.state.doc.nodeAt(pos)?.attrs.language);
      const schedule = () => {
        const pending = key.getState(view.state)?.pending ?? [];
        // The page's time goes to bringing the note in first.
        if (stepping || pending.length === 0 || piecesComing(view.state))
          return;
        if (!grammars) {
          // The first block with a language brings the grammars in, and is drawn as soon as they are.
          if (pending.some(named)) {
            void loadGrammars().then(
              () =>
                !gone &&
                view.dispatch(
                  view.state.tr.setMeta(key, { highlight: FIRST_BLOCKS }),
                ),
              (err) => {
                console.warn("[editor] loading the code grammars failed:", err);
              },
            );
          }
          return;
        }
        stepping = true;
        void keys
          .rest(QUIET_MS)
          .then(afterPaint)
          .then(() => {
            stepping = false;
            if (gone) return;
            view.dispatch(
              view.state.tr.setMeta(key, {
                highlight: Infinity,
                ms: STEP_MS,
                near: topInView(view),
              }),
            );
          });
      };
      schedule();
      return {
        update: schedule,
        destroy: () => {
          gone = true;
          stopWatching();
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
