import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PluginContext, PluginDefinition } from "../src/plugins/types";
import { callsOf, desktop, VAULT, web } from "./desktop";

const modules = async () => ({
  host: await import("../src/plugins/host"),
  ...(await withCommands()),
  keys: await import("../src/ui/keys"),
  bridge: await import("../src/bridge"),
  store: (await import("../src/state/store")).useAppStore,
});

// The plug-in registry, handed the command registry of the application's
// services, whose first pass over every key press is on the document as in
// the page; each test's services end after it.
const ended: Array<() => void> = [];
const withCommands = async () => {
  const registry = await import("../src/plugins/registry");
  const { createAppServices } = await import("../src/shell/services");
  const services = createAppServices();
  ended.push(() => services.dispose());
  registry.attachAppServices(services);
  return { registry, commands: services.commands };
};

afterEach(() => {
  for (const end of ended.splice(0)) end();
});

const plugin = (
  id: string,
  activate: (ctx: PluginContext) => unknown,
  extra: Partial<PluginDefinition> = {},
): PluginDefinition => ({
  id,
  version: "1.0.0",
  activate,
  ...extra,
});

const press = (key: string, extra: Partial<KeyboardEventInit> = {}) => {
  const event = new KeyboardEvent("keydown", {
    key,
    ctrlKey: true,
    bubbles: true,
    cancelable: true,
    ...extra,
  });
  document.body.dispatchEvent(event);
  return event;
};

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("key combinations", () => {
  it("are made canonical whatever order, case, spacing and modifier names a plug-in writes", async () => {
    const { canonicalCombination } = await web(() => import("../src/ui/keys"));
    const cases: Array<[string, string]> = [
      [" Shift + Cmd + P ", "cmd+shift+p"],
      ["meta+alt+k", "cmd+alt+k"],
      ["Command+Option+Control+x", "cmd+ctrl+alt+x"],
      ["ctrl++a", "ctrl+a"],
      ["opt+F5", "alt+f5"],
      ["a+b", "b"],
    ];
    for (const [text, canonical] of cases)
      expect(canonicalCombination(text), text).toBe(canonical);
  });

  it("read Control as the primary modifier except on macOS, where Command is", async () => {
    const { eventCombination } = await web(() => import("../src/ui/keys"));
    const ctrlK = {
      key: "K",
      ctrlKey: true,
      metaKey: false,
      altKey: false,
      shiftKey: false,
    };
    const cmdK = { ...ctrlK, ctrlKey: false, metaKey: true };
    expect(eventCombination(ctrlK, "LINUX")).toBe("cmd+k");
    expect(eventCombination(ctrlK, "MAC")).toBe("ctrl+k");
    expect(eventCombination(cmdK, "MAC")).toBe("cmd+k");
    // Shift and 1 is the exclamation mark on a US layout: "shift+1" never matches it.
    expect(
      eventCombination({ ...ctrlK, key: "!", shiftKey: true }, "LINUX"),
    ).toBe("cmd+shift+!");
  });
});

describe("activation", () => {
  it("leaves nothing behind when activate throws, and the plug-in's context stays dead afterwards", async () => {
    const { mod } = await desktop(modules);
    const { host, registry, commands } = mod;
    let kept: PluginContext | null = null;
    const onKey = vi.fn();
    host.activatePlugin(
      plugin("thrower", (ctx) => {
        kept = ctx;
        ctx.statusBar.create({ id: "s", text: "Thrower item", align: "left" });
        ctx.commands.register({
          id: "c",
          label: "Thrower command",
          onSelect: () => {},
        });
        ctx.panel.register({
          id: "p",
          title: "Thrower panel",
          render: () => null,
        });
        ctx.fileMenu.register({
          id: "f",
          label: "Thrower entry",
          onSelect: () => {},
        });
        ctx.shortcuts.register("cmd+j", onKey);
        ctx.registerSettingsOpener(() => {});
        throw new Error("activation failed");
      }),
    );
    const nothing = () => ({
      status: [
        ...registry.listStatusItems("left"),
        ...registry.listStatusItems("right"),
      ].map((i) => i.text),
      commands: registry.listPluginCommands(),
      panels: registry.listPanels(),
      fileMenu: registry.listFileMenuItems({
        path: `${VAULT}/a.md`,
        isDir: false,
      }),
      shortcuts: commands.list().filter((c) => c.combination).length,
      opener: host.hasSettingsOpener("thrower"),
    });
    const empty = {
      status: [],
      commands: [],
      panels: [],
      fileMenu: [],
      shortcuts: 0,
      opener: false,
    };
    expect(nothing()).toEqual(empty);
    expect(host.listPlugins()).toEqual([
      expect.objectContaining({
        id: "thrower",
        active: false,
        category: "built-in",
      }),
    ]);
    press("j");
    expect(onKey).not.toHaveBeenCalled();

    // A context kept past the failure registers nothing later either.
    kept!.statusBar.create({ id: "late", text: "Late item", align: "left" });
    kept!.commands.register({ id: "late", label: "Late", onSelect: () => {} });
    expect(nothing()).toEqual(empty);
  });

  it("withdraws every registration at deactivation and runs it all again when switched back on", async () => {
    const { mod } = await desktop(modules);
    const { host, registry } = mod;
    const deactivated = vi.fn();
    const def = plugin("p", (ctx) => {
      ctx.statusBar.create({ id: "s", text: "<b>Ready</b>", align: "right" });
      ctx.panel.register({ id: "side", title: "Side", render: () => null });
      ctx.fileMenu.register({
        id: "f",
        label: "Entry",
        appliesTo: "folder",
        onSelect: () => {},
      });
      return deactivated;
    });
    host.activatePlugin(def);
    expect(registry.listStatusItems("right").map((i) => i.text)).toEqual([
      "Ready",
    ]);
    expect(registry.listPluginCommands().map((c) => [c.id, c.label])).toEqual([
      ["p:panel:side", "Toggle Side"],
    ]);
    registry.listPluginCommands()[0].onSelect();
    expect(registry.listPanels().map((p) => [p.id, p.visible])).toEqual([
      ["p:side", true],
    ]);

    host.setPluginEnabled("p", false);
    expect(deactivated).toHaveBeenCalledOnce();
    expect([
      registry.listStatusItems("right"),
      registry.listPanels(),
      registry.listPluginCommands(),
    ]).toEqual([[], [], []]);
    expect(registry.listFileMenuItems({ path: VAULT, isDir: true })).toEqual(
      [],
    );

    host.setPluginEnabled("p", true);
    expect(registry.listStatusItems("right").map((i) => i.text)).toEqual([
      "Ready",
    ]);
    host.removePlugin("p");
    expect([host.listPlugins(), registry.listStatusItems("right")]).toEqual([
      [],
      [],
    ]);
  });

  it("runs only the latest plug-in's shortcut for a combination, the earlier one again once that one is off", async () => {
    const { mod } = await desktop(modules);
    const { host, store } = mod;
    const first = vi.fn();
    const second = vi.fn();
    const app = vi.fn();
    document.addEventListener("keydown", app);
    host.activatePlugin(
      plugin("one", (ctx) => void ctx.shortcuts.register("Cmd+Shift+K", first)),
    );
    host.activatePlugin(
      plugin(
        "two",
        (ctx) => void ctx.shortcuts.register("shift+cmd+k", second),
      ),
    );
    const event = press("K", { shiftKey: true });
    expect([
      first.mock.calls.length,
      second.mock.calls.length,
      app.mock.calls.length,
      event.defaultPrevented,
    ]).toEqual([0, 1, 0, true]);
    host.deactivatePlugin("two");
    press("K", { shiftKey: true });
    expect(first).toHaveBeenCalledOnce();
    // While the vault is locked plug-in shortcuts give nothing: the key goes on.
    store.getState().setIsLocked(true);
    expect(press("K", { shiftKey: true }).defaultPrevented).toBe(false);
    expect([first.mock.calls.length, app.mock.calls.length]).toEqual([1, 1]);
    document.removeEventListener("keydown", app);
  });

  it("hides and shows a status item with the predicate it was made with, and contains throwing callbacks", async () => {
    const { mod } = await desktop(modules);
    const { host, registry } = mod;
    let shown = true;
    const handles: Array<ReturnType<PluginContext["statusBar"]["create"]>> = [];
    host.activatePlugin(
      plugin("p", (ctx) => {
        handles.push(
          ctx.statusBar.create({
            id: "a",
            text: "A",
            align: "left",
            visible: () => shown,
          }),
        );
        handles.push(
          ctx.statusBar.create({
            id: "b",
            text: "B",
            align: "left",
            onClick: () => {
              throw new Error("click");
            },
          }),
        );
      }),
    );
    const [a, b] = handles;
    const texts = () => registry.listStatusItems("left").map((i) => i.text);
    a.show(); // never hidden: nothing changes
    shown = false;
    expect(texts()).toEqual(["B"]);
    shown = true;
    a.hide();
    expect(texts()).toEqual(["B"]);
    a.show();
    expect(texts()).toEqual(["A", "B"]);
    shown = false;
    expect(texts()).toEqual(["B"]);
    expect(() => registry.listStatusItems("left")[0].onClick?.()).not.toThrow();
    b.dispose();
    b.set({ text: "again" });
    expect(texts()).toEqual([]);
  });

  it("answers texts from the plug-in's table, then its English one, then the application's, then the key", async () => {
    const { mod } = await desktop(modules);
    const { host, store } = mod;
    let t: PluginContext["t"] = () => "";
    host.activatePlugin(
      plugin("p", (ctx) => void (t = ctx.t), {
        locales: {
          "en-US": { HELLO: "Hello {n}, {n} times", ONLY_EN: "english" },
          "de-DE": { HELLO: "Hallo {n}/{n}" },
        },
      }),
    );
    store.getState().setLang("de-DE");
    expect([
      t("HELLO", { n: 3 }),
      t("ONLY_EN"),
      t("STATUS_WORDS"),
      t("NO_SUCH_KEY"),
    ]).toEqual(["Hallo 3/3", "english", "words", "NO_SUCH_KEY"]);
    store.getState().setLang("ja");
    expect(t("HELLO", { n: 2 })).toBe("Hello 2, 2 times");
  });
});

describe("plug-in settings", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const settingsOf = (json: string) =>
    JSON.parse(json) as Record<string, unknown>;

  it("writes two changes within 250 ms once, into the plug-in's own entry, keeping every other key", async () => {
    const { fake, mod } = await desktop(modules, {
      vaultSettings: JSON.stringify({
        storageBackend: "filesystem",
        plugins: { other: { keep: 1 }, p: { old: true, size: 1 } },
      }),
    });
    mod.bridge.setCurrentVault(VAULT);
    let ctx!: PluginContext;
    mod.host.activatePlugin(plugin("p", (c) => void (ctx = c)));
    const heard: unknown[] = [];
    ctx.settings.onChange((v) => heard.push(v));
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.settings.get()).toEqual({ old: true, size: 1 });
    ctx.settings.set({ size: 2 });
    await vi.advanceTimersByTimeAsync(100);
    ctx.settings.set({ colour: "red" });
    await vi.advanceTimersByTimeAsync(600);
    expect(callsOf(fake, "write_vault_settings")).toHaveLength(1);
    expect(settingsOf(fake.settings.vault)).toEqual({
      storageBackend: "filesystem",
      plugins: { other: { keep: 1 }, p: { old: true, size: 2, colour: "red" } },
    });
    expect(heard).toEqual([
      { old: true, size: 1 },
      { old: true, size: 2 },
      { old: true, size: 2, colour: "red" },
    ]);
  });

  it("writes nothing for a change made less than 250 ms before deactivation", async () => {
    const { fake, mod } = await desktop(modules);
    mod.bridge.setCurrentVault(VAULT);
    let ctx!: PluginContext;
    mod.host.activatePlugin(plugin("p", (c) => void (ctx = c)));
    await vi.advanceTimersByTimeAsync(0);
    ctx.settings.set({ a: 1 });
    await vi.advanceTimersByTimeAsync(200);
    mod.host.deactivatePlugin("p");
    await vi.advanceTimersByTimeAsync(1000);
    expect(callsOf(fake, "write_vault_settings")).toHaveLength(0);
  });

  it("keeps a change made before the stored settings arrived, on top of them", async () => {
    const { fake, mod } = await desktop(modules, {
      vaultSettings: JSON.stringify({ plugins: { p: { stored: 1, size: 1 } } }),
      delay: { read_vault_settings: 50 },
    });
    mod.bridge.setCurrentVault(VAULT);
    let ctx!: PluginContext;
    mod.host.activatePlugin(plugin("p", (c) => void (ctx = c)));
    ctx.settings.set({ size: 9 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(ctx.settings.get()).toEqual({ stored: 1, size: 9 });
    expect(settingsOf(fake.settings.vault)).toEqual({
      plugins: { p: { stored: 1, size: 9 } },
    });
  });

  it("never rewrites a vault settings file it cannot read", async () => {
    const { fake, mod } = await desktop(modules, {
      vaultSettings: "{ not json",
    });
    mod.bridge.setCurrentVault(VAULT);
    let ctx!: PluginContext;
    mod.host.activatePlugin(plugin("p", (c) => void (ctx = c)));
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.settings.get()).toEqual({});
    ctx.settings.set({ a: 1 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.settings.vault).toBe("{ not json");
  });
});
