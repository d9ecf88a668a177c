// Parses a long note's pieces at once in a few workers and joins their trees.
// Anything that goes wrong answers null, and the editor parses on its own thread.

import type { Root, RootContent } from "mdast";
import type { Node } from "unist";
import { splitForParsing, type Chunk } from "./chunks";

/** Below this size one thread is as fast as sending the pieces away. */
export const PARALLEL_MIN_CHARS = 24 * 1024;

const threads = () => Math.min(4, Math.max(1, (navigator.hardwareConcurrency || 2) - 1));

let pool: Worker[] | null = null;
let nextId = 1;
const waiting = new Map<number, { resolve(tree: Root): void; reject(err: unknown): void }>();

function workers(): Worker[] {
  if (pool) return pool;
  pool = Array.from({ length: threads() }, () => {
    const w = new Worker(new URL("./parseWorker.ts", import.meta.url), { type: "module" });
    w.onmessage = (e: MessageEvent<{ id: number; tree?: Root; error?: string }>) => {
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

function parseIn(worker: Worker, text: string): Promise<Root> {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, text });
  });
}

function shift(node: Node, chunk: Chunk): void {
  const p = node.position;
  if (p) {
    p.start.offset = (p.start.offset ?? 0) + chunk.offset;
    p.end.offset = (p.end.offset ?? 0) + chunk.offset;
    p.start.line += chunk.line - 1;
    p.end.line += chunk.line - 1;
  }
  const children = (node as { children?: Node[] }).children;
  if (children) for (const c of children) shift(c, chunk);
}

/** The pieces a note would be parsed in, or null when it is parsed whole on the page. */
export function parallelChunks(text: string): Chunk[] | null {
  if (text.length < PARALLEL_MIN_CHARS || typeof Worker === "undefined") return null;
  return splitForParsing(text, threads());
}

export async function parseChunks(text: string, chunks: Chunk[]): Promise<Root | null> {
  try {
    const all = workers();
    const trees = await Promise.all(chunks.map((c, i) => parseIn(all[i % all.length], c.text)));
    const children: RootContent[] = [];
    trees.forEach((tree, i) => {
      shift(tree, chunks[i]);
      children.push(...tree.children);
    });
    const end = trees[trees.length - 1].position?.end;
    return {
      type: "root",
      children,
      position: { start: { line: 1, column: 1, offset: 0 }, end: end ?? { line: 1, column: 1, offset: text.length } },
    };
  } catch (err) {
    console.warn("[editor] parsing in workers failed, parsing here:", err);
    return null;
  }
}
