// Reads a note's pieces into syntax trees off the page's thread, with the same
// syntax the editor's own parser reads (CommonMark with GitHub's extensions, and
// the formulas of notes that have them). Every worker of the pool is given the
// whole body and reads its share of the pieces (every `parts`-th, from `part`),
// each posted as soon as it is read, and the number of pieces once the first is
// out; between pieces it takes its messages, so a job the page no longer wants
// stops.

import type { Root } from "mdast";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { pieceCuts, pieceText, type PieceCut } from "./pieces";
import type { WorkerAnswer, WorkerJob } from "./protocol";

const plain = unified().use(remarkParse).use(remarkGfm).freeze();
const withMath = plain().use(remarkMath).freeze();

const cancelled = new Set<number>();

type Positioned = {
  type: string;
  children?: Positioned[];
  position?: { start: { offset?: number }; end: { offset?: number } };
};

// The nodes whose place in the text the page reads (besides the blocks at the
// top, which all have their text recorded): the author's markers are read
// from the text there. The rest go without, which makes a tree much cheaper
// to send.
const PLACED = new Set([
  "list",
  "listItem",
  "heading",
  "break",
  "code",
  "strong",
  "emphasis",
  "definition",
]);

/** Keeps only the offsets the page reads of the tree's places. */
function lean(node: Positioned, top: boolean): void {
  const at = node.position;
  if (at && (top || PLACED.has(node.type)))
    node.position = {
      start: { offset: at.start.offset },
      end: { offset: at.end.offset },
    };
  else delete node.position;
  for (const child of node.children ?? []) lean(child, false);
}

/** A piece's tree, as the page reads it. */
function treeOf(text: string, math: boolean): Root {
  const tree = (math ? withMath : plain).parse(text);
  delete tree.position;
  for (const child of tree.children as Positioned[]) lean(child, true);
  return tree;
}

const post = (answer: WorkerAnswer) => self.postMessage(answer);

/** Lets the worker take the messages that came meanwhile (a cancel), without a timer's delay. */
const takeMessages = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

async function read(job: WorkerJob): Promise<void> {
  const send = async (cut: PieceCut) => {
    if (cut.index % job.parts !== job.part || cancelled.has(job.job)) return;
    const start = performance.now();
    const piece = pieceText(cut);
    const tree = treeOf(piece.text, job.math);
    post({
      job: job.job,
      piece: { ...piece, tree },
      ms: performance.now() - start,
    });
    await takeMessages();
  };
  try {
    // The first piece goes first; then the number of pieces, before the rest is read.
    const cuts = pieceCuts(job.body, job.parts);
    const first = cuts.next();
    if (!first.done) await send(first.value);
    const rest = [...cuts];
    post({ job: job.job, count: rest.length + 1 });
    for (const cut of rest) await send(cut);
  } catch (err) {
    post({ job: job.job, error: String(err) });
  } finally {
    cancelled.delete(job.job);
  }
}

self.onmessage = (event: MessageEvent<WorkerJob | { cancel: number }>) => {
  const message = event.data;
  if ("cancel" in message) cancelled.add(message.cancel);
  else void read(message);
};
