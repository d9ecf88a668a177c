// The page of one anchor of the fair editor bench, served by the application's
// own binary in place of the application (QUILLORY_TEST_PAGE_DIR): the same web
// view, origin, policy and bridge as the application's page, and nothing else of
// it. A list of notes on the left; a click on one reads it through the bridge
// with the very call the application's tabs read a note with ("read_file"), and
// hands its text to the anchor's editor.

interface BridgeClient {
  invoke(cmd: string, args?: object): Promise<unknown>;
  emit(event: string, payload?: unknown): Promise<void>;
}

/** Builds the anchor's editor for `text` in `root`; answers how to take it away. */
export type Mount = (
  root: HTMLElement,
  text: string,
) => Promise<() => void | Promise<void>>;

interface AnchorPage {
  /** Lists the notes at `paths` (vault paths), each opened by a click on its row. */
  list(paths: string[]): void;
  /** Takes the open editor away. */
  close(): Promise<void>;
  /** The last opening's failure, if one failed. */
  error: string | null;
}

export function anchorPage(mount: Mount): void {
  // The shell's user script leaves its client to be taken once, as the application's modules do.
  const client = (
    window as unknown as { __QUILLORY_CLIENT__: () => BridgeClient }
  ).__QUILLORY_CLIENT__();
  // The window holds keys back until its page says it takes them, as the application's page does once it can.
  void client.emit("quillory://keys-taken");
  const notes = document.getElementById("notes")!;
  const root = document.getElementById("editor")!;
  let unmount: (() => void | Promise<void>) | null = null;

  const page: AnchorPage = {
    error: null,
    list(paths) {
      notes.replaceChildren(
        ...paths.map((path) => {
          const row = document.createElement("li");
          row.textContent = path.slice(path.lastIndexOf("/") + 1);
          row.dataset.path = path;
          row.addEventListener("click", () => {
            void open(path).catch((err: unknown) => {
              page.error = String(err);
            });
          });
          return row;
        }),
      );
    },
    async close() {
      await unmount?.();
      unmount = null;
      root.replaceChildren();
    },
  };

  async function open(path: string): Promise<void> {
    const text = await client.invoke("read_file", { filePath: path });
    if (typeof text !== "string") throw new Error(`no text at ${path}`);
    unmount = await mount(root, text);
  }

  (window as unknown as { anchorPage: AnchorPage }).anchorPage = page;
}
