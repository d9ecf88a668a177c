// Reads a note's pieces into syntax trees off the page's thread, with the same
// syntax the editor's own parser reads (CommonMark with GitHub's extensions, and
// the formulas of notes that have them). The page cuts the note and gives every
// worker of the pool its share of the pieces; the worker says when it begins
// one and posts it as soon as it is read. Between pieces it takes its
// messages, so a job, or a piece, the page no longer wants is left.

import type { Root } from "mdast";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { pieceText } from "./pieces";
import type { WorkerAnswer, WorkerJob, WorkerMessage } from "./protocol";

const plain = unified().use(remarkParse).use(remarkGfm).freeze();
const withMath = plain().use(remarkMath).freeze();

/** The jobs being read, each with the pieces the page no longer wants. */
const running = new Map<number, { all: boolean; left: Set<number> }>();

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
  const wanted = { all: false, left: new Set<number>() };
  running.set(job.job, wanted);
  try {
    for (const cut of job.cuts) {
      if (wanted.all) break;
      if (wanted.left.has(cut.index)) continue;
      post({ job: job.job, reading: cut.index });
      const start = performance.now();
      const piece = pieceText(cut);
      const tree = treeOf(piece.text, job.math);
      post({
        job: job.job,
        piece: { ...piece, tree },
        ms: performance.now() - start,
      });
      await takeMessages();
    }
  } catch (err) {
    post({ job: job.job, error: String(err) });
  } finally {
    running.delete(job.job);
  }
}

self.onmessage = (event: MessageEvent<WorkerMessage>) => {
  const message = event.data;
  if ("cancel" in message) {
    // A job that has ended here has nothing left to stop.
    const wanted = running.get(message.cancel);
    if (!wanted) return;
    if (message.index === undefined) wanted.all = true;
    else wanted.left.add(message.index);
  } else void read(message);
};
