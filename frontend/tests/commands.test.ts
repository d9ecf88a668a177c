import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PluginContext } from "../src/plugins/types";
import { desktop, web } from "./desktop";

// The command registry as the application makes it, with its own commands,
// and what reads it: the plug-in host and the quick switcher.
const modules = async () => {
  const { createCommandRegistry } = await import("../src/ui/commands");
  const { builtInCommands } = await import("../src/shell/commands");
  const plugins = await import("../src/plugins/registry");
  const registry = createCommandRegistry(builtInCommands());
  plugins.attachCommandRegistry(registry);
  return {
    registry,
    plugins,
    host: await import("../src/plugins/host"),
    switcher: await import("../src/switcher/commands"),
    shortcuts: await import("../src/ui/shortcuts"),
    layout: (await import("../src/state/layout")).useLayoutStore,
    store: (await import("../src/state/store")).useAppStore,
  };
};

const plugin = (id: string, activate: (ctx: PluginContext) => void) => ({
  id,
  version: "1.0.0",
  activate,
});

const press = (key: string, code: string, shiftKey = false) => {
  const event = new KeyboardEvent("keydown", {
    key,
    code,
    ctrlKey: true,
    shiftKey,
    bubbles: true,
    cancelable: true,
  });
  document.body.dispatchEvent(event);
  return event;
};

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("the command registry", () => {
  it("gives every row of the shortcut table to one command, so no two commands share a key", async () => {
    const { registry, shortcuts } = await web(modules);
    expect(
      shortcuts.SHORTCUTS.map((row) =>
        registry
          .list()
          .filter((c) => c.shortcut === row.id)
          .map((c) => c.id),
      ),
    ).toEqual(shortcuts.SHORTCUTS.map((row) => [row.id]));
    const keys = shortcuts.SHORTCUTS.flatMap((row) => row.keys);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it("refuses a second command with a taken id or shortcut, naming both", async () => {
    const { registry } = await web(modules);
    const before = registry.list();
    expect(() =>
      registry.add({ id: "open-raw", shortcut: "raw-panel", run: () => {} }),
    ).toThrow(
      'command "open-raw" cannot take the shortcut "raw-panel": command "raw-panel" has it',
    );
    expect(() => registry.add({ id: "settings", run: () => {} })).toThrow(
      'a command "settings" is already registered',
    );
    expect(registry.list()).toBe(before);
  });

  it("leaves the application's keys to it when a plug-in asks for them, and says why", async () => {
    const { mod } = await desktop(modules);
    const { host, registry, layout } = mod;
    const taken = vi.fn();
    const free = vi.fn();
    const onAppKey = (event: KeyboardEvent) => void registry.runKey(event);
    document.addEventListener("keydown", host.onShortcutKey, true);
    document.addEventListener("keydown", onAppKey);
    host.activatePlugin(
      plugin("keys", (ctx) => {
        ctx.shortcuts.register("Cmd + P", taken);
        ctx.shortcuts.register("shift+cmd+]", taken);
        // The same key as the layout reports it with Shift: taken on the press.
        ctx.shortcuts.register("shift+cmd+}", taken);
        ctx.shortcuts.register("cmd+j", free);
      }),
    );
    expect(vi.mocked(console.warn).mock.calls.map((c) => c[0])).toEqual([
      '[plugin-manager] plugin "keys" cannot take the shortcut "Cmd + P": the application runs "quick-switcher" on it',
      '[plugin-manager] plugin "keys" cannot take the shortcut "shift+cmd+]": the application runs "next-tab" on it',
    ]);
    expect(press("p", "KeyP").defaultPrevented).toBe(true);
    expect(layout.getState().switcherOpen).toBe(true);
    expect(press("}", "BracketRight", true).defaultPrevented).toBe(true);
    press("j", "KeyJ");
    expect([taken.mock.calls.length, free.mock.calls.length]).toEqual([0, 1]);
    document.removeEventListener("keydown", host.onShortcutKey, true);
    document.removeEventListener("keydown", onAppKey);
  });

  it("offers the switcher the application's commands in their order, the lock only with encryption, then the plug-ins'", async () => {
    const { mod } = await desktop(modules);
    const { host, registry, store, switcher } = mod;
    const shown = () =>
      switcher
        .switcherCommands(registry)
        .map((c) => (c.shortcut ? `${c.id} (${c.shortcut})` : c.id));
    const own = [
      "settings (Ctrl ,)",
      "raw-panel (Ctrl ;)",
      "toggle-sidebar (Ctrl B / Ctrl \\)",
      "show-file-location",
      "export-print",
      "toggle-favorite",
      "close-other-tabs",
      "close-all-tabs",
      "manage-plugins",
      "import-zip",
      "whats-new",
      "feedback",
    ];
    expect(shown()).toEqual(own);
    host.activatePlugin(
      plugin("p", (ctx) => {
        ctx.commands.register({
          id: "go",
          label: "Go",
          shortcut: "Ctrl G",
          onSelect: () => {},
        });
      }),
    );
    store.getState().setEncryptionEnabled(true);
    expect(shown()).toEqual([
      ...own.slice(0, 3),
      "lock (Ctrl Shift L)",
      ...own.slice(3),
      "p:go (Ctrl G)",
    ]);
    host.deactivatePlugin("p");
    expect(shown()).not.toContain("p:go (Ctrl G)");
  });
});
