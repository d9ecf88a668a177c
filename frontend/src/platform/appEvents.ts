// The page's own events between its parts: one table of their names and of
// what each carries, one function that sends them, and hubs that receive them
// (each hub ends every subscription made through it when it is disposed).
// They travel as DOM events under these names (on the window, or bubbling
// from an element of the page to the document), so that a plug-in, which runs
// in the same page, can still ask for the raw panel or the export dialog the
// way the page does. What arrives is read through the table: an event whose
// detail does not fit is dropped.

import { field, nothing, type Reader } from "./payloads";

export interface AppEvents {
  /** Show or hide the raw-Markdown panel. */
  "toggle-raw-panel": void;
  /** Open the export dialog for the active note. */
  "open-export-modal": void;
  /** Import a ZIP archive into the tree shown. */
  "quillory:import-zip": void;
  /** The editor area scrolled to `ratio` (0 to 1) of its height. */
  "editor-panel-scroll": { ratio: number };
  /** The raw panel scrolled to `ratio` (0 to 1) of its height. */
  "raw-panel-scroll": { ratio: number };
  /** A link of a note that is no web link was clicked; sent from the link's element. */
  "link-navigate": { href: string };
}

export type AppEventName = keyof AppEvents;

const ratio: Reader<{ ratio: number }> = (detail) => {
  const value = field(detail, "ratio");
  return typeof value === "number" && Number.isFinite(value)
    ? { ratio: value }
    : null;
};

// Where each event is listened to, and how its detail is read.
const TABLE: {
  [K in AppEventName]: {
    at: "window" | "document";
    read: Reader<AppEvents[K]>;
  };
} = {
  "toggle-raw-panel": { at: "window", read: nothing },
  "open-export-modal": { at: "window", read: nothing },
  "quillory:import-zip": { at: "window", read: nothing },
  "editor-panel-scroll": { at: "window", read: ratio },
  "raw-panel-scroll": { at: "window", read: ratio },
  "link-navigate": {
    at: "document",
    read: (detail) => ({ href: String(field(detail, "href") ?? "") }),
  },
};

type EmitArgs<K extends AppEventName> = AppEvents[K] extends void
  ? [payload?: undefined, from?: EventTarget]
  : [payload: AppEvents[K], from?: EventTarget];

const home = (page: Window, name: AppEventName): EventTarget =>
  TABLE[name].at === "window" ? page : page.document;

/**
 * Sends an event: from `from` (bubbling up to the document and the window)
 * when given, else from where it is listened to.
 */
export function sendAppEvent<K extends AppEventName>(
  name: K,
  ...[payload, from]: EmitArgs<K>
): void {
  (from ?? home(window, name)).dispatchEvent(
    new CustomEvent(name, { bubbles: true, detail: payload }),
  );
}

export interface AppEventHub {
  /**
   * Calls `handler` with each event's payload and the element it came from;
   * answers the function that stops it.
   */
  on<K extends AppEventName>(
    name: K,
    handler: (payload: AppEvents[K], origin: EventTarget | null) => void,
  ): () => void;
  /** Stops every handler added through this hub. */
  dispose(): void;
}

export function createAppEvents(page: Window = window): AppEventHub {
  const stops = new Set<() => void>();
  return {
    on(name, handler) {
      const read = TABLE[name].read;
      const listener = (event: Event) => {
        const payload = read((event as CustomEvent).detail);
        if (payload !== null) handler(payload, event.target);
      };
      const target = home(page, name);
      target.addEventListener(name, listener);
      const stop = () => {
        target.removeEventListener(name, listener);
        stops.delete(stop);
      };
      stops.add(stop);
      return stop;
    },
    dispose() {
      for (const stop of [...stops]) stop();
    },
  };
}
