import { describe, expect, it, vi } from "vitest";
import { web } from "./desktop";

// The registry with the application's command registry, empty, handed to it.
const registry = async () => {
  const r = await import("../src/plugins/registry");
  const { createCommandRegistry } = await import("../src/ui/commands");
  r.attachAppServices({
    commands: createCommandRegistry(),
    notes: { current: () => null },
  });
  return r;
};
const item = (id: string, priority: number, extra: object = {}) => ({
  id: `p:${id}`,
  source: "plugin:p",
  text: id,
  align: "right",
  priority,
  ...extra,
});

describe("the plug-in registry", () => {
  it("shows at most six items a side, highest priority first, hiding those whose predicate says no or throws", async () => {
    const r = await web(registry);
    for (let p = 1; p <= 7; p++) r.putStatusItem(item(`i${p}`, p));
    r.putStatusItem(item("hidden", 99, { visible: () => false }));
    r.putStatusItem(
      item("broken", 98, {
        visible: () => {
          throw new Error("x");
        },
      }),
    );
    r.putStatusItem(item("left", 5, { align: "left" }));
    r.putStatusItem(item("nowhere", 5, { align: "middle" }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(r.listStatusItems("right").map((i) => i.text)).toEqual([
      "i7",
      "i6",
      "i5",
      "i4",
      "i3",
      "i2",
    ]);
    expect(r.listStatusItems("left").map((i) => i.text)).toEqual(["left"]);
  });

  it("strips markup from status texts and cuts them to 30 characters", async () => {
    const r = await web(registry);
    r.putStatusItem(item("a", 1, { text: "<b>bold</b> words" }));
    r.putStatusItem(item("b", 1, { text: "x".repeat(40) }));
    expect(r.listStatusItems("right").map((i) => i.text)).toEqual([
      "bold words",
      `${"x".repeat(29)}…`,
    ]);
  });

  it("lists file-menu entries for files or folders and withdraws everything of a plug-in", async () => {
    const r = await web(registry);
    const onSelect = () => {};
    r.putFileMenuItem({
      id: "f",
      pluginId: "p",
      label: "files",
      appliesTo: "file",
      onSelect,
    });
    r.putFileMenuItem({
      id: "d",
      pluginId: "p",
      label: "folders",
      appliesTo: "folder",
      onSelect,
    });
    r.putFileMenuItem({
      id: "b",
      pluginId: "q",
      label: "both",
      appliesTo: "both",
      visible: (t) => t.path.endsWith(".md"),
      onSelect,
    });
    expect(
      r
        .listFileMenuItems({ path: "/v/a.md", isDir: false })
        .map((i) => i.label),
    ).toEqual(["files", "both"]);
    expect(
      r.listFileMenuItems({ path: "/v/dir", isDir: true }).map((i) => i.label),
    ).toEqual(["folders"]);
    r.putCommand({ id: "p:c", pluginId: "p", label: "cmd", onSelect });
    r.putPanel({
      id: "p:x",
      source: "plugin:p",
      unscopedId: "x",
      title: "X",
      render: () => null,
      widthPct: 40,
      side: "right",
      visible: false,
    });
    r.withdrawPlugin("p");
    expect(
      r
        .listFileMenuItems({ path: "/v/a.md", isDir: false })
        .map((i) => i.label),
    ).toEqual(["both"]);
    expect([r.listPluginCommands(), r.listPanels()]).toEqual([[], []]);
  });
});
