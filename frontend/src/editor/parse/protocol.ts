// The messages between the page and its parse workers.

import type { Root } from "mdast";
import type { PieceCut, PieceText } from "./pieces";

/** Read these pieces of a note's body, in order: the worker's share of them. */
export interface WorkerJob {
  job: number;
  /** Whether the note is read with the formula syntax. */
  math: boolean;
  cuts: PieceCut[];
}

/** The page no longer wants a job (or only its piece `index`: the page read it itself). */
export interface WorkerCancel {
  cancel: number;
  index?: number;
}

export type WorkerMessage = WorkerJob | WorkerCancel;

/**
 * A piece begun, a piece read (its syntax tree's positions count from the
 * piece's start) with the time reading it took, or a failure.
 */
export type WorkerAnswer =
  | { job: number; reading: number }
  | { job: number; piece: PieceText & { tree: Root }; ms: number }
  | { job: number; error: string };
