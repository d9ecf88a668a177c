// The steps of the storage tab's flow and the events that move between them:
// the flow is in one step at a time, and a table says which events each step
// takes. An event a step does not take is ignored, the flow staying as it was
// (a late answer of a call the user has since walked away from, say).
// Nothing here calls anything or reads the locale: messages are text keys,
// read in the view.

import type { FolderNewerThanDb } from "../platform/types";
import type { StorageBackend } from "../state/types";

/**
 * A message shown in the flow: a text key, with the English to show when no
 * table has it, or a text as the back-end gave it.
 */
export type FlowMessage = { key: string; english?: string } | { text: string };

interface FlowFields {
  selected: StorageBackend;
  passphrase: string;
  /** Typed twice: a typo in the only copy would lock the notes away for good. */
  repeated: string;
  error: FlowMessage | null;
  shake: boolean;
}

type PlainStep =
  | "idle"
  | "db_exists"
  | "enter_passphrase"
  | "confirm"
  | "migrating"
  | "done"
  | "connected"
  | "moving_to_disk"
  | "on_disk";

export type Flow = FlowFields &
  (
    | { state: PlainStep }
    /** What the folder holds that the existing database lacks. */
    | { state: "folder_newer"; newer: FolderNewerThanDb }
  );

export type FlowState = Flow["state"];

export type FlowEvent =
  | { type: "reset"; current: StorageBackend }
  | { type: "choose"; backend: StorageBackend }
  | { type: "passphrase"; text: string }
  | { type: "repeated"; text: string }
  | { type: "refused"; error: FlowMessage }
  | { type: "checked"; dbExists: boolean }
  | { type: "use existing" }
  | { type: "start fresh" }
  | { type: "forgot passphrase" }
  | { type: "back" }
  | { type: "wrong passphrase" }
  | { type: "shaken" }
  | { type: "folder newer"; newer: FolderNewerThanDb }
  | { type: "moving"; to: "database" | "disk" }
  | { type: "moved"; to: "database" | "existing database" | "disk" }
  | { type: "failed" };

type EventOf<T extends FlowEvent["type"]> = Extract<FlowEvent, { type: T }>;
type Steps = {
  [T in FlowEvent["type"]]?: (flow: Flow, event: EventOf<T>) => Flow;
};

export function initialFlow(current: StorageBackend): Flow {
  return {
    state: "idle",
    selected: current,
    passphrase: "",
    repeated: "",
    error: null,
    shake: false,
  };
}

/** What every step keeps of the flow, without what belongs to its step alone. */
function fields(flow: Flow): FlowFields {
  const { selected, passphrase, repeated, error, shake } = flow;
  return { selected, passphrase, repeated, error, shake };
}

/** The flow in `state`, with `changes` made. */
function to(
  flow: Flow,
  state: PlainStep,
  changes: Partial<FlowFields> = {},
): Flow {
  return { ...fields(flow), ...changes, state };
}

// Taken in every step: coming back to the tab starts afresh, and the shake of
// a refused passphrase ends wherever the flow has gone meanwhile.
const ANYWHERE: Steps = {
  reset: (_flow, event) => initialFlow(event.current),
  shaken: (flow) => ({ ...flow, shake: false }),
};

// A move that is under way keeps its progress on screen: starting afresh then
// would offer to start a second one beside it.
const MOVING: Steps = { shaken: ANYWHERE.shaken };

const wrongPassphrase: Steps["wrong passphrase"] = (flow) =>
  to(flow, "enter_passphrase", {
    error: { key: "MSG_INCORRECT_PASSPHRASE" },
    passphrase: "",
    shake: true,
  });

const moved: Steps["moved"] = (flow, event) =>
  to(
    flow,
    event.to === "disk"
      ? "on_disk"
      : event.to === "database"
        ? "done"
        : "connected",
    { passphrase: "", repeated: "" },
  );

const STEPS: Record<FlowState, Steps> = {
  idle: {
    ...ANYWHERE,
    choose: (flow, { backend }) =>
      backend === "libsql"
        ? { ...flow, selected: backend, error: null }
        : {
            ...flow,
            selected: backend,
            passphrase: "",
            repeated: "",
            error: null,
          },
    passphrase: (flow, { text }) => ({
      ...flow,
      passphrase: text,
      error: null,
    }),
    repeated: (flow, { text }) => ({ ...flow, repeated: text, error: null }),
    refused: (flow, { error }) => ({ ...flow, error }),
    checked: (flow, { dbExists }) =>
      to(flow, dbExists ? "db_exists" : "confirm"),
    moving: (flow, event) =>
      to(flow, event.to === "disk" ? "moving_to_disk" : "migrating"),
    // A database connected while the tab was left and entered again: its
    // result is still recorded.
    moved,
  },
  db_exists: {
    ...ANYWHERE,
    "use existing": (flow) =>
      to(flow, "enter_passphrase", { passphrase: "", error: null }),
    "start fresh": (flow) => to(flow, "confirm"),
    back: (flow) => to(flow, "idle"),
  },
  enter_passphrase: {
    ...ANYWHERE,
    passphrase: (flow, { text }) => ({
      ...flow,
      passphrase: text,
      error: null,
    }),
    "forgot passphrase": (flow) => to(flow, "confirm", { passphrase: "" }),
    back: (flow) => to(flow, "db_exists", { error: null }),
    "wrong passphrase": wrongPassphrase,
    "folder newer": (flow, { newer }) => ({
      ...fields(flow),
      state: "folder_newer",
      newer,
    }),
    moved,
  },
  folder_newer: {
    ...ANYWHERE,
    back: (flow) => to(flow, "enter_passphrase", { passphrase: "" }),
    "wrong passphrase": wrongPassphrase,
    moved,
  },
  confirm: {
    ...ANYWHERE,
    back: (flow) => to(flow, "idle"),
    moving: (flow, event) =>
      to(flow, event.to === "disk" ? "moving_to_disk" : "migrating"),
  },
  migrating: { ...MOVING, moved, failed: (flow) => to(flow, "idle") },
  moving_to_disk: { ...MOVING, moved, failed: (flow) => to(flow, "idle") },
  done: ANYWHERE,
  connected: ANYWHERE,
  on_disk: ANYWHERE,
};

/** The flow after `event`: the step's own answer to it, or the flow unchanged when the step does not take it. */
export function reduce(flow: Flow, event: FlowEvent): Flow {
  const step = STEPS[flow.state][event.type] as
    ((flow: Flow, event: FlowEvent) => Flow) | undefined;
  return step ? step(flow, event) : flow;
}
