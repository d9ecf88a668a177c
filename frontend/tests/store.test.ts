import { afterEach, describe, expect, it, vi } from "vitest";
import { callsOf, desktop, VAULT, web } from "./desktop";

const store = () => import("../src/state/store");
const entry = (name: string, dir = false) => ({
  file_path: `${VAULT}/${name}`,
  file_name: name,
  file_text: "",
  is_dir: dir,
  is_file: !dir,
});

afterEach(() => vi.useRealTimers());

describe("tabs", () => {
  it("opens a file once and only activates it the second time", async () => {
    const { useAppStore } = await web(store);
    const s = useAppStore.getState();
    s.openTab(entry("a.md"));
    s.openTab(entry("b.md"));
    s.openTab(entry("a.md"));
    const state = useAppStore.getState();
    expect(state.tabs.map((t) => t.file_name)).toEqual(["a.md", "b.md"]);
    expect(state.activeTabPath).toBe(`${VAULT}/a.md`);
    expect(state.tabsById[`${VAULT}/b.md`]).toBe(state.tabs[1]);
  });

  it.each([
    // open tabs, active, closed, expected active
    [["a", "b", "c"], "c", "c", "b"],
    [["a", "b", "c"], "b", "b", "c"],
    [["a", "b", "c"], "a", "b", "a"],
    [["a"], "a", "a", null],
    [["a", "b"], "a", "zzz", "a"],
  ])(
    "closing with tabs %j, active %s, closing %s activates %s",
    async (names, active, closed, expected) => {
      const { useAppStore } = await web(store);
      const s = useAppStore.getState();
      for (const n of names) s.openTab(entry(n));
      s.setActiveTab(`${VAULT}/${active}`);
      s.closeTab(`${VAULT}/${closed}`);
      const state = useAppStore.getState();
      expect(state.activeTabPath).toBe(
        expected === null ? null : `${VAULT}/${expected}`,
      );
      expect(Object.keys(state.tabsById).sort()).toEqual(
        state.tabs.map((t) => t.file_path).sort(),
      );
    },
  );

  it("renames, reorders and keeps the index in step", async () => {
    const { useAppStore } = await web(store);
    const s = useAppStore.getState();
    ["a", "b", "c"].forEach((n) => s.openTab(entry(n)));
    s.setActiveTab(`${VAULT}/a`);
    s.renameTab(`${VAULT}/a`, `${VAULT}/z`, "z");
    s.reorderTab(0, 2);
    const state = useAppStore.getState();
    expect(state.tabs.map((t) => t.file_name)).toEqual(["b", "c", "z"]);
    expect(state.activeTabPath).toBe(`${VAULT}/z`);
    expect(state.tabsById[`${VAULT}/a`]).toBeUndefined();
    expect(state.tabsById[`${VAULT}/z`].file_name).toBe("z");
  });
});

describe("lists", () => {
  it("keeps eleven favourites, newest first, without duplicates", async () => {
    const { useAppStore } = await web(store);
    const { addRecent } = await import("../src/bridge/util");
    const s = useAppStore.getState();
    for (let i = 0; i < 12; i++)
      s.setFavourites((list) => addRecent(list, entry(`n${i}.md`)));
    expect(useAppStore.getState().favourites).toHaveLength(11);
    expect(useAppStore.getState().favourites.at(-1)?.file_name).toBe("n1.md");
    s.setFavourites((list) => addRecent(list, entry("n5.md")));
    const names = useAppStore.getState().favourites.map((f) => f.file_name);
    expect(names[0]).toBe("n5.md");
    expect(names.filter((n) => n === "n5.md")).toHaveLength(1);
    expect(useAppStore.getState().isFavourite(entry("n5.md"))).toBe(true);
    expect(useAppStore.getState().isFavourite(null)).toBe(false);
  });

  it("forgets a deleted folder itself but not the files inside it", async () => {
    const { useAppStore } = await web(store);
    const s = useAppStore.getState();
    const folder = entry("docs", true);
    const inside = entry("docs/plan.md");
    s.openTab(inside);
    s.setRecentList([folder, inside]);
    s.setFavourites([folder]);
    s.setDeletingItem(folder);
    const state = useAppStore.getState();
    expect(state.tabs.map((t) => t.file_path)).toEqual([inside.file_path]);
    expect(state.recentList.map((e) => e.file_path)).toEqual([
      inside.file_path,
    ]);
    expect(state.favourites).toEqual([]);
  });
});

describe("persisted tabs", () => {
  it("stores paths, names and modes under quillory-tabs, never the contents", async () => {
    const { useAppStore } = await web(store);
    const s = useAppStore.getState();
    s.openTab(entry("a.md"));
    s.updateTabContent(`${VAULT}/a.md`, "secret text");
    s.markTabDirty(`${VAULT}/a.md`, true);
    s.setTabEditorMode(`${VAULT}/a.md`, "md-text");
    const record = JSON.parse(localStorage.getItem("quillory-tabs") ?? "null");
    expect(record).toEqual({
      version: 1,
      state: {
        tabs: [
          {
            file_path: `${VAULT}/a.md`,
            file_name: "a.md",
            content: null,
            isDirty: false,
            editorMode: "md-text",
          },
        ],
        activeTabPath: `${VAULT}/a.md`,
        sidebarView: "tree",
      },
    });
  });

  it("loads an older record with every content dropped and the order kept", async () => {
    localStorage.setItem(
      "quillory-tabs",
      JSON.stringify({
        version: 0,
        state: {
          tabs: [
            {
              file_path: "/v/b.md",
              file_name: "b.md",
              content: "old b",
              isDirty: true,
            },
            {
              file_path: "/v/a.md",
              file_name: "a.md",
              content: "old a",
              isDirty: false,
            },
          ],
          activeTabPath: "/v/a.md",
          sidebarView: "flat",
        },
      }),
    );
    const { useAppStore } = await web(store);
    const state = useAppStore.getState();
    expect(state.tabs.map((t) => [t.file_name, t.content])).toEqual([
      ["b.md", null],
      ["a.md", null],
    ]);
    expect(state.activeTabPath).toBe("/v/a.md");
    expect(state.sidebarView).toBe("flat");
    expect(state.tabsById["/v/a.md"].file_name).toBe("a.md");
  });

  it("starts with the defaults when the record is not JSON", async () => {
    localStorage.setItem("quillory-tabs", "{not json");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { useAppStore } = await web(store);
    expect(useAppStore.getState().tabs).toEqual([]);
  });
});

describe("settings subscriptions", () => {
  it("records a new language in the global settings about 300 ms later, and not an empty one", async () => {
    vi.useFakeTimers();
    const { fake, mod } = await desktop(store, {
      globalSettings: '{"theme":"dark-github"}',
    });
    mod.useAppStore.getState().setLang("");
    await vi.advanceTimersByTimeAsync(500);
    expect(callsOf(fake, "write_global_settings")).toHaveLength(0);
    mod.useAppStore.getState().setLang("de-DE");
    await vi.advanceTimersByTimeAsync(299);
    expect(callsOf(fake, "write_global_settings")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(JSON.parse(fake.settings.global)).toEqual({
      theme: "dark-github",
      lang: "de-DE",
    });
  });

  it("merges favourites and recent changes of one burst into one vault write", async () => {
    vi.useFakeTimers();
    const { fake, mod } = await desktop(
      async () => ({
        store: await store(),
        bridge: await import("../src/bridge"),
      }),
      {
        vaultSettings: '{"plugins":{"wc":{"enabled":true}}}',
      },
    );
    mod.bridge.setCurrentVault(VAULT);
    mod.store.useAppStore.getState().setFavourites([entry("a.md")]);
    mod.store.useAppStore.getState().setRecentList([entry("b.md")]);
    await vi.advanceTimersByTimeAsync(400);
    const writes = callsOf(fake, "write_vault_settings");
    expect(writes).toHaveLength(1);
    expect(JSON.parse(writes[0].args.json as string)).toEqual({
      plugins: { wc: { enabled: true } },
      favourites: [
        {
          file_path: `${VAULT}/a.md`,
          file_name: "a.md",
          is_dir: false,
          is_file: true,
        },
      ],
      recent: [
        {
          file_path: `${VAULT}/b.md`,
          file_name: "b.md",
          is_dir: false,
          is_file: true,
        },
      ],
    });
  });

  it("moves the body to the new editor font's class", async () => {
    const { useAppStore } = await web(store);
    useAppStore.getState().setEditorFont("Arial");
    expect(document.body.classList.contains("font-arial")).toBe(true);
    useAppStore.getState().setEditorFont("Courier New");
    expect(document.body.classList.contains("font-courier-new")).toBe(true);
    expect(document.body.classList.contains("font-arial")).toBe(false);
    useAppStore.getState().setEditorFont("");
    expect(document.body.classList.contains("font-courier-new")).toBe(true);
  });

  it("applies the default theme as soon as the store exists", async () => {
    await web(store);
    expect(document.documentElement.dataset.theme).toBe("dark-nord");
    expect(
      document.head
        .querySelector("style[data-quillory-active-theme]")
        ?.getAttribute("data-theme-id"),
    ).toBe("dark-nord");
  });
});
