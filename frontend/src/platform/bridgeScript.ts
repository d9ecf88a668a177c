// The user script the desktop shell injects into the window's top frame before any
// page script runs (built on its own, by vite.bridge.config.ts). The shell puts this
// run's token in place of the name below; it stays inside this closure.

import {
  makeBridgeClient,
  poster,
  takeOriginals,
  JSON_TYPE,
} from "./bridgeClient";
import { CLIENT_CLAIM, EVENT_SINK } from "./bridgeHandles";

declare const __QUILLORY_BRIDGE_TOKEN__: string;

const originals = takeOriginals(window);
const post = poster(__QUILLORY_BRIDGE_TOKEN__, originals);
const client = makeBridgeClient(post, originals);

Object.defineProperty(window, EVENT_SINK, {
  value: (event: string, payload: unknown) => client.dispatch(event, payload),
});
Object.defineProperty(window, CLIENT_CLAIM, {
  configurable: true,
  value: () => {
    delete (window as unknown as Record<string, unknown>)[CLIENT_CLAIM];
    return client;
  },
});

// The first paint, for the shell's start-up log.
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    post("painted", { type: JSON_TYPE, body: "null" }).catch(() => {});
  }),
);
