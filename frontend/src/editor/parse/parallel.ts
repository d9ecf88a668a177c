// Parses a long note's pieces in a few workers while the editor shows the first.

import type { Root } from "mdast";
import { splitForLoading, type Chunk } from "./chunks";

const threads = () =>
  Math.min(4, Math.max(1, (navigator.hardwareConcurrency || 2) - 1));

let pool: Worker[] | null = null;
let nextId = 1;
const waiting = new Map<
  number,
  { resolve(tree: Root): void; reject(err: unknown): void }
>();

function workers(): Worker[] {
  if (pool) return pool;
  pool = Array.from({ length: threads() }, () => {
    const w = new Worker(new URL("./parseWorker.ts", import.meta.url), {
      type: "module",
    });
    w.onmessage = (
      e: MessageEvent<{ id: number; tree?: Root; error?: string }>,
    ) => {
      const job = waiting.get(e.data.id);
      waiting.delete(e.data.id);
      if (e.data.tree) job?.resolve(e.data.tree);
      else job?.reject(new Error(e.data.error ?? "parse failed"));
    };
    w.onerror = (e) => {
      for (const job of waiting.values()) job.reject(e);
      waiting.clear();
      pool = null;
    };
    return w;
  });
  return pool;
}

// What the workers parse while the page is idle: every kind of block and span, so
// the script engine has compiled the parser before the first long note arrives.
const WARM_UP = Array.from(
  { length: 40 },
  (_, i) =>
    `## Section ${i}\n\nText with **bold**, *emphasis*, \`code\`, ~~gone~~, a [link](https://x.example/${i}) and https://auto.example.\n` +
    `A second line.\n\n- item\n- [ ] task\n  1. nested\n\n> quote\n\n\`\`\`js\nlet a = ${i};\n\`\`\`\n\n| a | b |\n| - | :-: |\n| 1 | 2 |\n\n<b>html</b>\n\n`,
).join("");
const WARM_UP_ROUNDS = 3;

/** Starts the workers while the page is idle, so the first long note finds them ready. */
let warmed = false;

export function warmParsers(): void {
  if (warmed || typeof Worker === "undefined") return;
  warmed = true;
  const start = async () => {
    try {
      const all = workers();
      for (let round = 0; round < WARM_UP_ROUNDS; round += 1)
        await Promise.all(all.map((w) => parseIn(w, WARM_UP)));
    } catch (err) {
      console.warn("[editor] parse workers are not available:", err);
    }
  };
  if ("requestIdleCallback" in window)
    window.requestIdleCallback(() => void start(), { timeout: 2000 });
  else setTimeout(() => void start(), 500);
}

function parseIn(worker: Worker, text: string, math = false): Promise<Root> {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, text, math });
  });
}

/** Notes shorter than this are read whole: the first screenful is most of them. */
export const PIECES_MIN_CHARS = 24 * 1024;
/** The first piece fills the window; the later ones are small enough to build between keystrokes. */
export const FIRST_PIECE_CHARS = 6 * 1024;
export const PIECE_CHARS = 3 * 1024;

/** The pieces a note is read in, or null when it is read whole on the page. */
export function loadingPieces(text: string): Chunk[] | null {
  if (text.length < PIECES_MIN_CHARS || typeof Worker === "undefined")
    return null;
  return splitForLoading(text, FIRST_PIECE_CHARS, PIECE_CHARS);
}

/**
 * Starts parsing every piece at once, with the formula syntax when `math`; answers
 * one tree per piece, in order. A piece is parsed on its own, so its tree's
 * positions count from the piece's start.
 */
export function parseChunks(chunks: Chunk[], math: boolean): Promise<Root>[] {
  const all = workers();
  return chunks.map((c, i) => parseIn(all[i % all.length], c.text, math));
}
