// The events the desktop window and the back-end send the page: one table of
// their names, of what each carries, and of how that is read from what
// arrives. A payload that does not fit is dropped before any handler sees it.

import { field, nothing, type Reader } from "./payloads";
import type { ImportProgress, VaultChange } from "./types";

/** How the window's print dialog ended. */
export interface PrintOutcome {
  outcome: "printed" | "cancelled" | "failed";
  message: string;
}

export interface BackendEvents {
  /** The watcher's batch of changes to a folder vault, in the order seen. */
  "vault:changed": { changes: VaultChange[] };
  /** How far the archive import that runs has come. */
  "import-zip:progress": ImportProgress;
  /** How far the archive export that runs has come (bytes read of all). */
  "export-zip:progress": ImportProgress;
  /** The window's print dialog was closed. */
  "quillory://print-finished": PrintOutcome;
  /** The window's close button was pressed. */
  "quillory://close-requested": void;
  /** Items of the window's menu (and the keys it takes for them). */
  "graceful-quit": void;
  "open-settings": void;
  "close-tab": void;
  "paste-plain": void;
}

export type BackendEventName = keyof BackendEvents;

const CHANGE_KINDS: ReadonlySet<unknown> = new Set([
  "add",
  "remove",
  "rename",
  "change",
]);

function change(value: unknown): VaultChange | null {
  const path = field(value, "path");
  const kind = field(value, "kind");
  if (typeof path !== "string" || !CHANGE_KINDS.has(kind)) return null;
  const from = field(value, "from");
  return {
    kind: kind as VaultChange["kind"],
    path,
    ...(typeof from === "string" ? { from } : {}),
    isDir: field(value, "isDir") === true,
  };
}

// A batch keeps the changes it can read and leaves out the others.
const changes: Reader<{ changes: VaultChange[] }> = (payload) => {
  const list = field(payload, "changes");
  if (!Array.isArray(list)) return null;
  return {
    changes: list.flatMap((c) => {
      const read = change(c);
      return read ? [read] : [];
    }),
  };
};

const progress: Reader<ImportProgress> = (payload) =>
  payload && typeof payload === "object"
    ? {
        current: Number(field(payload, "current")) || 0,
        total: Number(field(payload, "total")) || 0,
        currentFile: String(field(payload, "currentFile") ?? ""),
      }
    : null;

const OUTCOMES: ReadonlySet<unknown> = new Set([
  "printed",
  "cancelled",
  "failed",
]);

// Whoever waits for the dialog must hear that it ended: an outcome that
// cannot be read is a failure.
const printOutcome: Reader<PrintOutcome> = (payload) => {
  const outcome = field(payload, "outcome");
  return {
    outcome: OUTCOMES.has(outcome)
      ? (outcome as PrintOutcome["outcome"])
      : "failed",
    message: String(field(payload, "message") ?? ""),
  };
};

const TABLE: { [K in BackendEventName]: Reader<BackendEvents[K]> } = {
  "vault:changed": changes,
  "import-zip:progress": progress,
  "export-zip:progress": progress,
  "quillory://print-finished": printOutcome,
  "quillory://close-requested": nothing,
  "graceful-quit": nothing,
  "open-settings": nothing,
  "close-tab": nothing,
  "paste-plain": nothing,
};

/** The payload of `event` as the page reads it, or null when it does not fit. */
export function readBackendEvent<K extends BackendEventName>(
  event: K,
  payload: unknown,
): BackendEvents[K] | null {
  return TABLE[event](payload);
}

/** Every event the page listens to. */
export const BACKEND_EVENTS = Object.keys(TABLE) as BackendEventName[];
