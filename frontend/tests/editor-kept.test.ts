// Editors kept for open tabs: an editor goes with its tab, at once when the
// tab closes, and never lingers to be destroyed inside a later open.

import { describe, expect, it, vi } from "vitest";
import type { KeptEditor } from "../src/editor/keptEditors";
import { desktop, VAULT } from "./desktop";

const modules = async () => ({
  kept: await import("../src/editor/keptEditors"),
  store: (await import("../src/state/store")).useAppStore,
});

/** A kept editor whose destruction is counted. */
const editor = (text: string) => {
  const destroy = vi.fn();
  const kept = {
    controller: { destroy },
    link: { text },
    nodes: [],
    restore: () => {},
  } as unknown as KeptEditor;
  return { kept, destroy };
};

describe("kept editors", () => {
  it("keeps an open tab's editor until the tab closes, and destroys it then", async () => {
    const { mod: m } = await desktop(modules);
    const path = `${VAULT}/a.md`;
    m.store.getState().openTab({ file_path: path, file_name: "a.md" });
    m.store.getState().updateTabContent(path, "text");
    const a = editor("text");
    m.kept.keepEditor(path, a.kept);
    expect(a.destroy).not.toHaveBeenCalled();
    m.store.getState().closeTab(path);
    expect(a.destroy).toHaveBeenCalledTimes(1);
  });

  it("destroys at once the editor of a tab that closed before it was taken out", async () => {
    const { mod: m } = await desktop(modules);
    const path = `${VAULT}/a.md`;
    m.store.getState().openTab({ file_path: path, file_name: "a.md" });
    m.store.getState().updateTabContent(path, "text");
    // The tab closes first; the editor leaves the page after that.
    m.store.getState().closeTab(path);
    const a = editor("text");
    m.kept.keepEditor(path, a.kept);
    expect(a.destroy).toHaveBeenCalledTimes(1);
    expect(m.kept.takeEditor(path, "text")).toBeNull();
  });
});
