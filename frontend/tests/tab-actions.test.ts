import { describe, expect, it } from "vitest";
import { VAULT, web } from "./desktop";

const load = async () => ({
  ...(await import("../src/state/store")),
  ...(await import("../src/tabs/tabActions")),
  ...(await import("../src/tabs/saves")),
});
const entry = (path: string) => ({
  file_path: path,
  file_name: path.slice(path.lastIndexOf("/") + 1),
  file_text: "",
  is_dir: false,
  is_file: true,
});

describe("tabs and favourites around renames, moves and deletes", () => {
  it("moves every tab and favourite of a renamed folder, keeping the active tab and its text", async () => {
    const m = await web(load);
    const s = m.useAppStore.getState();
    for (const p of [
      `${VAULT}/Work/a.md`,
      `${VAULT}/Work/sub/b.md`,
      `${VAULT}/Workshop/c.md`,
    ])
      s.openTab(entry(p));
    s.updateTabContent(`${VAULT}/Work/a.md`, "text of a");
    s.setActiveTab(`${VAULT}/Work/sub/b.md`);
    s.setFavourites([
      entry(`${VAULT}/Work/a.md`),
      entry(`${VAULT}/Workshop/c.md`),
    ]);

    const ok = await m.moveWithTabs(
      [{ from: `${VAULT}/Work`, to: `${VAULT}/Jobs` }],
      async () => true,
    );

    expect(ok).toBe(true);
    const state = m.useAppStore.getState();
    expect(state.tabs.map((t) => t.file_path)).toEqual([
      `${VAULT}/Jobs/a.md`,
      `${VAULT}/Jobs/sub/b.md`,
      `${VAULT}/Workshop/c.md`,
    ]);
    expect(state.activeTabPath).toBe(`${VAULT}/Jobs/sub/b.md`);
    expect(state.tabsById[`${VAULT}/Jobs/a.md`].content).toBe("text of a");
    expect(state.favourites.map((f) => f.file_path)).toEqual([
      `${VAULT}/Jobs/a.md`,
      `${VAULT}/Workshop/c.md`,
    ]);
  });

  it("leaves tabs where they were when the rename failed", async () => {
    const m = await web(load);
    m.useAppStore.getState().openTab(entry(`${VAULT}/a.md`));
    const ok = await m.moveWithTabs(
      [{ from: `${VAULT}/a.md`, to: `${VAULT}/b.md` }],
      async () => false,
    );
    expect(ok).toBe(false);
    expect(m.useAppStore.getState().tabs.map((t) => t.file_path)).toEqual([
      `${VAULT}/a.md`,
    ]);
  });

  it("renames a file opened under a backslash vault path with the new name", async () => {
    const m = await web(load);
    m.useAppStore.getState().openTab(entry("C:\\Notes\\Plan.md"));
    await m.moveWithTabs(
      [{ from: "C:\\Notes\\Plan.md", to: "C:\\Notes\\Roadmap.md" }],
      async () => true,
    );
    expect(m.useAppStore.getState().tabs).toMatchObject([
      { file_path: "C:\\Notes\\Roadmap.md", file_name: "Roadmap.md" },
    ]);
  });

  it("closes the tabs under a deleted folder and drops their waiting saves", async () => {
    const m = await web(load);
    const s = m.useAppStore.getState();
    for (const p of [`${VAULT}/a.md`, `${VAULT}/Old/x.md`, `${VAULT}/Old/y.md`])
      s.openTab(entry(p));
    s.setActiveTab(`${VAULT}/Old/x.md`);
    const ok = await m.deleteWithTabs(`${VAULT}/Old`, async () => {
      // Typed while the delete runs: must not come back after it.
      m.saveQueue.schedule(`${VAULT}/Old/y.md`, "late edit");
      return true;
    });
    expect(ok).toBe(true);
    const state = m.useAppStore.getState();
    expect(state.tabs.map((t) => t.file_path)).toEqual([`${VAULT}/a.md`]);
    expect(state.activeTabPath).toBe(`${VAULT}/a.md`);
    expect(m.saveQueue.hasUnsaved()).toBe(false);
  });
});
