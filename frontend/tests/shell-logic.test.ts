import { describe, expect, it } from "vitest";
import { matchShortcut, SHORTCUTS } from "../src/ui/shortcuts";
import { fileKindOf } from "../src/tabs/fileKinds";
import { desktop } from "./desktop";

const key = (
  key: string,
  code: string,
  mods: { shift?: boolean; ctrl?: boolean; meta?: boolean; alt?: boolean } = {},
) => ({
  key,
  code,
  shiftKey: !!mods.shift,
  ctrlKey: mods.ctrl ?? true,
  metaKey: !!mods.meta,
  altKey: !!mods.alt,
});

describe("the shortcut table", () => {
  it.each([
    ["KeyP", key("p", "KeyP"), "LINUX", "quick-switcher"],
    [
      "BracketRight shift: true",
      key("}", "BracketRight", { shift: true }),
      "LINUX",
      "next-tab",
    ],
    [
      "BracketLeft shift: true",
      key("{", "BracketLeft", { shift: true }),
      "WIN",
      "prev-tab",
    ],
    [
      "Comma shift: true",
      key("<", "Comma", { shift: true }),
      "LINUX",
      "prev-mode-tab",
    ],
    [
      "Period shift: true",
      key(">", "Period", { shift: true }),
      "LINUX",
      "next-mode-tab",
    ],
    ["Period", key(".", "Period"), "LINUX", "toggle-editor-mode"],
    ["KeyL shift: true", key("L", "KeyL", { shift: true }), "LINUX", "lock"],
    ["Backslash", key("\\", "Backslash"), "LINUX", "toggle-sidebar"],
    ["KeyB", key("и", "KeyB"), "LINUX", "toggle-sidebar"],
    [
      "KeyS ctrl: false, meta: true",
      key("s", "KeyS", { ctrl: false, meta: true }),
      "MAC",
      "save-now",
    ],
    ["KeyS", key("s", "KeyS"), "MAC", null],
    ["KeyS alt: true", key("s", "KeyS", { alt: true }), "LINUX", null],
    ["KeyX", key("x", "KeyX"), "LINUX", null],
  ] as const)("%s on %s is %s", (_label, event, os, id) => {
    expect(matchShortcut(event, os)?.id ?? null).toBe(id);
  });

  it("jumps to tabs by digit without Shift only", () => {
    expect(matchShortcut(key("3", "Digit3"), "LINUX")).toEqual({
      id: "tab-1-9",
      tab: 3,
    });
    expect(
      matchShortcut(key("#", "Digit3", { shift: true }), "LINUX"),
    ).toBeNull();
    expect(matchShortcut(key("0", "Digit0"), "LINUX")).toBeNull();
  });

  it("gives no two entries the same key", () => {
    const keys = SHORTCUTS.flatMap((s) => s.keys);
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe("small rules", () => {
  it.each([
    ["Photo.PNG", "image"],
    ["notes.md.bak", "other"],
    ["Plan.TXT", "markdown"],
    ["clip.webm", "video"],
    ["song.wav", "audio"],
    ["main.go", "code"],
    ["README", "other"],
  ])("%s is a file of kind %s", (name, kind) => {
    expect(fileKindOf(name)).toBe(kind);
  });
});

describe("start-up and the lock", () => {
  const startup = () =>
    import("../src/shell/startup").then(async (m) => ({
      ...m,
      ...(await import("../src/state/store")),
    }));

  it("locks an encrypted database vault whose lock status cannot be read", async () => {
    const { mod } = await desktop(startup, {
      vaultSettings: JSON.stringify({
        storageBackend: "libsql",
        encryptionEnabled: true,
      }),
      fail: { get_lock_status: "poisoned lock: another task failed inside" },
    });
    await mod.runStartup();
    expect(mod.useAppStore.getState().isLocked).toBe(true);
  });

  it("starts a folder vault unlocked when the lock status cannot be read", async () => {
    const { mod } = await desktop(startup, {
      fail: { get_lock_status: "unavailable" },
    });
    await mod.runStartup();
    expect(mod.useAppStore.getState().isLocked).toBe(false);
  });

  it("takes a vault the back-end holds locked for an encrypted database, and leaves its settings to the back-end", async () => {
    const { mod, fake } = await desktop(startup, {
      locked: true,
      vaultSettings: JSON.stringify({ enterMode: "paragraph" }),
    });
    await mod.runStartup();
    const s = mod.useAppStore.getState();
    expect([s.isLocked, s.storageBackend, s.encryptionEnabled]).toEqual([
      true,
      "libsql",
      true,
    ]);
    const { flushPendingWrites } = await import("../src/bridge/commands");
    await flushPendingWrites();
    const written = JSON.parse(fake.settings.vault);
    expect(written.enterMode).toBe("paragraph");
    expect("storageBackend" in written || "encryptionEnabled" in written).toBe(
      false,
    );
  });
});
