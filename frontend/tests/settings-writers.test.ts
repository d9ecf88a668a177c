import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, desktop, VAULT } from "./desktop";

const bridge = () => import("../src/bridge");

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("debounced settings writers", () => {
  it("writes a burst of three objects once, with the last, and releases every caller", async () => {
    const { fake, mod } = await desktop(bridge);
    mod.setCurrentVault(VAULT);
    const released: number[] = [];
    const burst = [1, 2, 3].map((n) =>
      mod.queueVaultSettingsWrite({ n }).then(() => released.push(n)),
    );
    await vi.advanceTimersByTimeAsync(299);
    expect(callsOf(fake, "write_vault_settings")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await Promise.all(burst);
    const writes = callsOf(fake, "write_vault_settings");
    expect(writes).toHaveLength(1);
    expect(writes[0].args).toEqual({ vaultPath: VAULT, json: '{"n":3}' });
    expect(released.sort()).toEqual([1, 2, 3]);
  });

  it("keeps keys already on disk that the queued object does not carry", async () => {
    const { fake, mod } = await desktop(bridge, {
      globalSettings: '{"theme":"dark-dracula","ver":2}',
    });
    await Promise.all([
      mod.queueGlobalSettingsWrite({ lang: "de-DE" }),
      vi.advanceTimersByTimeAsync(300),
    ]);
    expect(JSON.parse(fake.settings.global)).toEqual({
      theme: "dark-dracula",
      ver: 2,
      lang: "de-DE",
    });
  });

  it("leaves the vault's storage keys as the back-end wrote them, whatever an older object says", async () => {
    const { fake, mod } = await desktop(bridge, {
      vaultSettings: '{"storageBackend":"libsql","encryptionEnabled":true}',
    });
    mod.setCurrentVault(VAULT);
    await Promise.all([
      // Read before the move into the database, written after it.
      mod.queueVaultSettingsWrite({
        storageBackend: "filesystem",
        encryptionEnabled: false,
        recent: [],
      }),
      vi.advanceTimersByTimeAsync(300),
    ]);
    expect(JSON.parse(fake.settings.vault)).toEqual({
      storageBackend: "libsql",
      encryptionEnabled: true,
      recent: [],
    });
  });

  it("never writes after a failed read of the file, and never rejects its callers", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fake, mod } = await desktop(bridge, {
      globalSettings: '{"theme":"light-white","clientUuid":"u-1"}',
      fail: { read_global_settings: "settings are locked by another program" },
    });
    const read = await mod.readGlobalSettings();
    expect(read).toEqual({});
    await Promise.all([
      mod.queueGlobalSettingsWrite({ ...read, lang: "fr-FR" }),
      vi.advanceTimersByTimeAsync(300),
    ]);
    expect(callsOf(fake, "write_global_settings")).toHaveLength(0);
    expect(fake.settings.global).toBe(
      '{"theme":"light-white","clientUuid":"u-1"}',
    );
    expect(errors).toHaveBeenCalled();
  });

  it("treats a settings text that is not a JSON object as unreadable", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { fake, mod } = await desktop(bridge, { vaultSettings: "{ broken" });
    mod.setCurrentVault(VAULT);
    expect(await mod.readVaultSettings()).toEqual({});
    await Promise.all([
      mod.queueVaultSettingsWrite({ recent: [] }),
      vi.advanceTimersByTimeAsync(300),
    ]);
    expect(fake.settings.vault).toBe("{ broken");
  });

  it("writes to the vault that was current when the object was queued", async () => {
    const { fake, mod } = await desktop(bridge);
    mod.setCurrentVault(VAULT);
    const done = mod.queueVaultSettingsWrite({ a: 1 });
    mod.setCurrentVault("/home/tester/Documents/Other");
    await vi.advanceTimersByTimeAsync(300);
    await done;
    expect(callsOf(fake, "write_vault_settings")[0].args.vaultPath).toBe(VAULT);
  });

  it("hands out a copy of the queued vault object as the current settings", async () => {
    const { mod } = await desktop(bridge, { vaultSettings: '{"from":"disk"}' });
    mod.setCurrentVault(VAULT);
    void mod.queueVaultSettingsWrite({ favourites: [{ file_path: "a" }] });
    const copy = await mod.currentVaultSettings();
    expect(copy).toEqual({ favourites: [{ file_path: "a" }] });
    (copy.favourites as unknown[]).push("mutated");
    expect(await mod.currentVaultSettings()).toEqual({
      favourites: [{ file_path: "a" }],
    });
  });
});

describe("key updates", () => {
  it("survive a whole object queued after them from an older read", async () => {
    const { fake, mod } = await desktop(bridge, {
      vaultSettings: '{"enterMode":"normal","plugins":{"wc":{}}}',
    });
    mod.setCurrentVault(VAULT);
    const stale = await mod.readVaultSettings();
    const done = mod.updateVaultSettings((s) => ({
      ...s,
      enterMode: "paragraph",
    }));
    void mod.queueVaultSettingsWrite({ ...stale, favourites: [] });
    await vi.advanceTimersByTimeAsync(300);
    await done;
    expect(JSON.parse(fake.settings.vault)).toEqual({
      enterMode: "paragraph",
      plugins: { wc: {} },
      favourites: [],
    });
    expect(callsOf(fake, "write_vault_settings")).toHaveLength(1);
  });

  it("run on the file as it is when written, keeping nested members and later outside changes", async () => {
    const { fake, mod } = await desktop(bridge, {
      globalSettings: '{"editor":{"font":"Arial","size":14}}',
    });
    const done = mod.updateGlobalSettings((s) => ({
      ...s,
      editor: { ...(s.editor as object), font: "Georgia" },
    }));
    fake.settings.global =
      '{"editor":{"font":"Arial","size":16},"lang":"de-DE"}';
    await vi.advanceTimersByTimeAsync(300);
    await done;
    expect(JSON.parse(fake.settings.global)).toEqual({
      editor: { font: "Georgia", size: 16 },
      lang: "de-DE",
    });
  });

  it("leave a write waiting for the previous vault in that vault when the vault changes", async () => {
    const { fake, mod } = await desktop(bridge);
    const other = "/home/tester/Documents/Other";
    mod.setCurrentVault(VAULT);
    const first = mod.updateVaultSettings((s) => ({
      ...s,
      recent: ["old vault"],
    }));
    mod.setCurrentVault(other);
    const second = mod.updateVaultSettings((s) => ({
      ...s,
      recent: ["new vault"],
    }));
    await vi.advanceTimersByTimeAsync(300);
    await Promise.all([first, second]);
    expect(
      callsOf(fake, "write_vault_settings").map((c) => [
        c.args.vaultPath,
        JSON.parse(c.args.json as string).recent,
      ]),
    ).toEqual([
      [VAULT, ["old vault"]],
      [other, ["new vault"]],
    ]);
  });

  it("are seen by writers that build on the queued object", async () => {
    const { mod } = await desktop(bridge, { vaultSettings: '{"from":"disk"}' });
    mod.setCurrentVault(VAULT);
    void mod.queueVaultSettingsWrite({ from: "disk", favourites: [] });
    void mod.updateVaultSettings((s) => ({ ...s, enterMode: "normal" }));
    expect(await mod.currentVaultSettings()).toEqual({
      from: "disk",
      favourites: [],
      enterMode: "normal",
    });
  });
});

describe("flushPendingWrites", () => {
  it("resolves at once without any call when nothing is pending", async () => {
    const { fake, mod } = await desktop(bridge);
    await mod.flushPendingWrites();
    expect(fake.calls).toHaveLength(0);
  });

  it("writes queued settings now and waits for the editor's pending save", async () => {
    const { fake, mod } = await desktop(bridge);
    mod.setCurrentVault(VAULT);
    const order: string[] = [];
    mod.setFlushHook(async () => {
      order.push("editor");
    });
    void mod.queueGlobalSettingsWrite({ theme: "dark-github" });
    void mod.queueVaultSettingsWrite({ enterMode: "normal" });
    await mod.flushPendingWrites();
    expect(order).toEqual(["editor"]);
    expect(callsOf(fake, "write_global_settings")).toHaveLength(1);
    expect(callsOf(fake, "write_vault_settings")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(callsOf(fake, "write_global_settings")).toHaveLength(1);
  });

  it("rejects when the editor's save fails", async () => {
    const { mod } = await desktop(bridge);
    mod.setFlushHook(() => Promise.reject("save failed"));
    await expect(mod.flushPendingWrites()).rejects.toBe("save failed");
  });
});

describe("start-up settings", () => {
  it("makes no global write when the id and the last vault are already there", async () => {
    const { fake, mod } = await desktop(bridge, {
      globalSettings: JSON.stringify({
        clientUuid: "u-1",
        lastOpenedVault: VAULT,
        theme: "dark-github",
      }),
      vaultSettings: '{"enterMode":"paragraph","theme":"light-white"}',
      files: { [`${VAULT}/a.md`]: "" },
    });
    const merged = await mod.initAppSettings();
    expect(callsOf(fake, "write_global_settings")).toHaveLength(0);
    expect(merged).toMatchObject({
      clientUuid: "u-1",
      theme: "light-white",
      enterMode: "paragraph",
      _vaultPath: VAULT,
    });
    expect(callsOf(fake, "init_vault")[0].args).toEqual({ vaultPath: VAULT });
  });

  it("writes once, with both keys, when the global settings are empty", async () => {
    const { fake, mod } = await desktop(bridge);
    await mod.initAppSettings();
    const writes = callsOf(fake, "write_global_settings");
    expect(writes).toHaveLength(1);
    const written = JSON.parse(writes[0].args.json as string);
    expect(written.lastOpenedVault).toBe(VAULT);
    expect(written.clientUuid).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
  });

  it("does not replace global settings it could not read", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fake, mod } = await desktop(bridge, {
      globalSettings: '{"theme":"dark-dracula"}',
      fail: { read_global_settings: "busy" },
    });
    await mod.initAppSettings();
    expect(callsOf(fake, "write_global_settings")).toHaveLength(0);
  });

  it("rejects when the immediate global write fails", async () => {
    const { mod } = await desktop(bridge, {
      fail: { write_global_settings: "Permission denied: settings.json" },
    });
    await expect(mod.initAppSettings()).rejects.toBe(
      "Permission denied: settings.json",
    );
  });
});
