// A page that mounts one rich editor, for the browser tests and the bench: the
// test drives it through `window.editorPage`.

import { createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import "../../src/styles/app.css";
import { setCurrentVault } from "../../src/bridge/vault";
import { useAppStore } from "../../src/state/store";
import { MdEditor } from "../../src/editor/MdEditor";
import type { MdEditorHandle } from "../../src/editor/types";
import ImagePreviewHost from "../../src/editor/images/preview";
import ConfirmDialogHost from "../../src/dialogs/confirm";
import { ToastHost } from "../../src/ui/toasts";
import "react-toastify/dist/ReactToastify.css";

export interface EditorPage {
  /** Every text reported through onChange, in order. */
  changes: string[];
  mount(content: string, options?: { readOnly?: boolean }): Promise<void>;
  flush(): void;
  unmount(): void;
  setTheme(id: string): void;
  /** The vault the editor stores pictures in, and the note it edits. */
  setVault(
    vault: string,
    backend: "filesystem" | "libsql",
    notePath: string | null,
  ): void;
}

declare global {
  interface Window {
    editorPage: EditorPage;
    editorReady: boolean;
  }
}

let root: Root | null = null;
let notePath: string | null = null;
const handle = createRef<MdEditorHandle>();
const host = document.getElementById("root") as HTMLElement;

window.editorPage = {
  changes: [],
  async mount(content, options = {}) {
    window.editorPage.unmount();
    window.editorPage.changes = [];
    root = createRoot(host);
    flushSync(() =>
      root!.render(
        <>
          <main
            className="main-area flex-1 flex flex-col min-h-0"
            data-testid="main-area"
          >
            <MdEditor
              ref={handle}
              content={content}
              notePath={notePath ?? undefined}
              readOnly={options.readOnly}
              onChange={(md) => window.editorPage.changes.push(md)}
            />
          </main>
          <ImagePreviewHost />
          <ConfirmDialogHost />
          <ToastHost />
        </>,
      ),
    );
    const deadline = performance.now() + 20000;
    while (!host.querySelector(".ProseMirror.editor")) {
      if (performance.now() > deadline)
        throw new Error("the editor did not appear");
      await new Promise((r) => setTimeout(r, 5));
    }
  },
  flush: () => handle.current?.flush(),
  unmount() {
    root?.unmount();
    root = null;
  },
  setTheme: (id) => useAppStore.getState().setTheme(id),
  setVault(vault, backend, note) {
    notePath = note;
    setCurrentVault(vault);
    const store = useAppStore.getState();
    store.setStorageBackend(backend);
    store.closeAllTabs();
    if (note)
      store.openTab({
        file_path: note,
        file_name: note.split("/").pop() ?? note,
      });
  },
};
window.editorReady = true;
