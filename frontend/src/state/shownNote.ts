// The note the editor area shows, once its view is on screen. What the page does
// for a note besides showing it (the recent list, its backlinks, the tree's
// reveal, the word count) waits for that, and then for the next frame, so that
// it does not lengthen the open.

/** The path whose view came on screen last. */
let shown: string | null = null;
const waiting = new Set<{ path: string; run(): void }>();

/** The view of the note at `path` is on screen. */
export function noteShown(path: string): void {
  shown = path;
  for (const entry of [...waiting])
    if (entry.path === path) {
      waiting.delete(entry);
      entry.run();
    }
}

/** Another note (or none) is on its way: what waits for a view waits for its own. */
export function noteLeaving(): void {
  shown = null;
}

/**
 * After the page's next frame is painted: what the page does between frames
 * (WebKit has no idle callbacks) comes after the view it shows. Answers a cancel.
 */
function afterFrame(fn: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(fn, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/**
 * Runs `fn` once the view of the note at `path` is on screen and painted;
 * answers a cancel.
 */
export function afterNoteShown(path: string, fn: () => void): () => void {
  let cancel = () => {};
  const entry = { path, run: () => (cancel = afterFrame(fn)) };
  if (shown === path) entry.run();
  else waiting.add(entry);
  return () => {
    waiting.delete(entry);
    cancel();
  };
}
