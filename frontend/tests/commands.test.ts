import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PluginContext } from "../src/plugins/types";
import type { Command } from "../src/ui/commands";
import { callsOf, desktop, web } from "./desktop";

// The command registry as the application makes it, with its own commands
// and its first pass over every key press, and what reads it: the plug-in
// host, the main layout's pass (added here as the layout adds it) and the
// quick switcher. Each test's services end after it.
const ended: Array<() => void> = [];
const modules = async () => {
  const { createAppServices } = await import("../src/shell/services");
  const plugins = await import("../src/plugins/registry");
  const services = createAppServices();
  const registry = services.commands;
  const onLayoutKey = (event: KeyboardEvent) => void registry.runKey(event);
  document.addEventListener("keydown", onLayoutKey);
  ended.push(() => {
    document.removeEventListener("keydown", onLayoutKey);
    services.dispose();
  });
  plugins.attachAppServices(services);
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

afterEach(() => {
  for (const end of ended.splice(0)) end();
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

  it("refuses a second command with a taken id, shortcut or key, naming both", async () => {
    const { mod } = await desktop(modules);
    const { registry } = mod;
    const before = registry.list();
    const refusals: Array<[Command, string]> = [
      [
        { id: "open-raw", shortcut: "raw-panel", run: () => {} },
        'command "open-raw" cannot take the shortcut "raw-panel": command "raw-panel" has it',
      ],
      [
        { id: "settings", run: () => {} },
        'a command "settings" is already registered',
      ],
      [
        { id: "exit", keys: ["cmd+e", "cmd+q"], run: () => {} },
        'command "exit" cannot take the key "cmd+q": command "quit" has it',
      ],
      [
        { id: "switch", keys: ["cmd+p"], run: () => {} },
        'command "switch" cannot take the key "cmd+p": it is the shortcut "quick-switcher"',
      ],
    ];
    for (const [command, message] of refusals)
      expect(() => registry.add(command), command.id).toThrow(message);
    expect(registry.list()).toBe(before);
  });

  it("runs the window's own keys ahead of the focused element, and leaves a paste outside a field to others", async () => {
    const { fake, mod } = await desktop(modules);
    const { host } = mod;
    const field = document.createElement("textarea");
    document.body.append(field);
    field.focus();
    // What the editor sees of the key: the quit and the paste have had it by then.
    const seen: boolean[] = [];
    field.addEventListener("keydown", (e) => seen.push(e.defaultPrevented));
    const key = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent("keydown", {
        bubbles: true,
        cancelable: true,
        ...init,
      });
      (document.activeElement ?? document.body).dispatchEvent(event);
      return event.defaultPrevented;
    };
    const asked = () => callsOf(fake, "plugin:clipboard-manager|read_paste");

    expect(key({ key: "v", code: "KeyV", ctrlKey: true })).toBe(true);
    expect(key({ key: "Insert", code: "Insert", shiftKey: true })).toBe(true);
    // Ctrl+V on the V of a Dvorak layout (where "." is on a QWERTY keyboard).
    expect(key({ key: "v", code: "Period", ctrlKey: true })).toBe(true);
    // Ctrl+Shift+V is the window's paste as plain text: left to it.
    expect(key({ key: "V", code: "KeyV", ctrlKey: true, shiftKey: true })).toBe(
      false,
    );
    await vi.waitFor(() => expect(asked()).toHaveLength(3));
    field.remove();
    expect(key({ key: "v", code: "KeyV", ctrlKey: true })).toBe(false);
    expect(asked()).toHaveLength(3);

    expect(key({ key: "q", code: "KeyQ", ctrlKey: true })).toBe(true);
    expect(seen).toEqual([true, true, true, false]);
    await vi.waitFor(() => expect(callsOf(fake, "quit_app")).toHaveLength(1));

    // Nor can a plug-in take them from the application.
    host.activatePlugin(
      plugin("keys", (ctx) => {
        ctx.shortcuts.register("Cmd+Q", () => {});
        ctx.shortcuts.register("shift+insert", () => {});
      }),
    );
    expect(vi.mocked(console.warn).mock.calls.map((c) => c[0])).toEqual([
      '[plugin-manager] plugin "keys" cannot take the shortcut "Cmd+Q": the application runs "quit" on it',
      '[plugin-manager] plugin "keys" cannot take the shortcut "shift+insert": the application runs "paste" on it',
    ]);
  });

  it("leaves Ctrl+Q and Ctrl+V to the browser and to plug-ins outside the desktop window", async () => {
    const { registry, host } = await web(modules);
    expect(registry.holderOf("cmd+q")).toBeUndefined();
    const quit = vi.fn();
    host.activatePlugin(
      plugin("quitter", (ctx) => void ctx.shortcuts.register("cmd+q", quit)),
    );
    const event = new KeyboardEvent("keydown", {
      key: "q",
      code: "KeyQ",
      ctrlKey: true,
      bubbles: true,
      cancelable: true,
    });
    document.body.dispatchEvent(event);
    expect([quit.mock.calls.length, event.defaultPrevented]).toEqual([1, true]);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it("leaves the application's keys to it when a plug-in asks for them, and says why", async () => {
    const { mod } = await desktop(modules);
    const { host, layout } = mod;
    const taken = vi.fn();
    const free = vi.fn();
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
