// WebKit has no requestIdleCallback. CodeMirror then reads the part of a long
// note it has not parsed yet (everything above a place the user jumped to) in
// slices of 100 ms, and a key typed meanwhile waits for a slice to end. Given
// idle callbacks, it reads in the slices they allow, which CodeMirror keeps to
// 25 ms at least. Here an idle callback runs after the next frame is painted.
//
// Imported before CodeMirror: it looks for the function when it loads.

/** The time an idle callback is told it has. */
const IDLE_MS = 10;

if (typeof globalThis.requestIdleCallback === "undefined") {
  // Each waiting callback's frame, then its timer once the frame has come.
  const pending = new Map<number, { frame?: number; timer?: number }>();
  let next = 1;
  globalThis.requestIdleCallback = (callback) => {
    const id = next++;
    const frame = requestAnimationFrame(() => {
      const timer = window.setTimeout(() => {
        pending.delete(id);
        const start = performance.now();
        callback({
          didTimeout: false,
          timeRemaining: () =>
            Math.max(0, IDLE_MS - (performance.now() - start)),
        });
      }, 0);
      pending.set(id, { timer });
    });
    pending.set(id, { frame });
    return id;
  };
  globalThis.cancelIdleCallback = (id) => {
    const waiting = pending.get(id);
    pending.delete(id);
    if (waiting?.frame !== undefined) cancelAnimationFrame(waiting.frame);
    if (waiting?.timer !== undefined) clearTimeout(waiting.timer);
  };
}
