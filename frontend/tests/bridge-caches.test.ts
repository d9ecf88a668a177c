import { afterEach, describe, expect, it, vi } from "vitest";
import { callsOf, desktop, VAULT } from "./desktop";

const bridge = () => import("../src/bridge");

afterEach(() => vi.useRealTimers());

function notes(count: number): Record<string, string> {
  const files: Record<string, string> = {};
  for (let i = 0; i < count; i++) files[`${VAULT}/n${i}.md`] = `text ${i}`;
  return files;
}

describe("file cache", () => {
  it("serves a second read from the cache and forgets a renamed or moved file", async () => {
    const { fake, mod } = await desktop(bridge, {
      files: notes(2),
      dirs: [`${VAULT}/sub`],
    });
    const a = `${VAULT}/n0.md`;
    expect(await mod.readFileCached(a)).toBe("text 0");
    expect(await mod.readFileCached(a)).toBe("text 0");
    expect(callsOf(fake, "read_file")).toHaveLength(1);

    await mod.renameItem(
      {
        file_path: a,
        file_name: "n0.md",
        file_text: "",
        is_dir: false,
        is_file: true,
      },
      "x.md",
    );
    await expect(mod.readFileCached(a)).rejects.toBe(`Not found: ${a}`);
    expect(callsOf(fake, "read_file")).toHaveLength(2);

    const b = `${VAULT}/n1.md`;
    await mod.readFileCached(b);
    await mod.moveItems([b], `${VAULT}/sub`);
    await expect(mod.readFileCached(b)).rejects.toContain("Not found");
    expect(callsOf(fake, "read_file")).toHaveLength(4);
  });

  it("evicts the least recently used entry, not the first one read", async () => {
    const { fake, mod } = await desktop(bridge, { files: notes(52) });
    for (let i = 0; i < 50; i++) await mod.readFileCached(`${VAULT}/n${i}.md`);
    await mod.readFileCached(`${VAULT}/n0.md`); // n0 is now the most recent; n1 the oldest
    await mod.readFileCached(`${VAULT}/n50.md`);
    fake.calls.length = 0;
    await mod.readFileCached(`${VAULT}/n0.md`);
    expect(callsOf(fake, "read_file")).toHaveLength(0);
    await mod.readFileCached(`${VAULT}/n1.md`);
    expect(callsOf(fake, "read_file")).toHaveLength(1);
  });

  it("holds at most its byte limit of text, and never a text larger than the whole limit", async () => {
    const { FILE_CACHE_BYTES } = await import("../src/bridge/caches");
    // Two of these fill the cache exactly (2 bytes per UTF-16 code unit).
    const half = "x".repeat(FILE_CACHE_BYTES / 4);
    const { fake, mod } = await desktop(bridge, {
      files: {
        [`${VAULT}/a.md`]: half,
        [`${VAULT}/b.md`]: half,
        [`${VAULT}/c.md`]: half,
        [`${VAULT}/huge.md`]: `${half}${half}y`,
      },
    });
    const reads = () => callsOf(fake, "read_file").length;
    for (const name of ["a", "b", "a", "b"])
      await mod.readFileCached(`${VAULT}/${name}.md`);
    expect(reads()).toBe(2);
    // A third makes room by evicting the oldest, a.
    await mod.readFileCached(`${VAULT}/c.md`);
    await mod.readFileCached(`${VAULT}/b.md`);
    expect(reads()).toBe(3);
    await mod.readFileCached(`${VAULT}/a.md`);
    expect(reads()).toBe(4);

    await mod.readFileCached(`${VAULT}/huge.md`);
    await mod.readFileCached(`${VAULT}/huge.md`);
    expect(reads()).toBe(6);
    // Its write is not kept either, and does not leave an older text behind.
    await mod.writeFileCached(`${VAULT}/a.md`, `${half}${half}z`);
    expect(await mod.readFileCached(`${VAULT}/a.md`)).toBe(`${half}${half}z`);
    expect(reads()).toBe(7);
  });

  it("caches what was written, and keys paths exactly as given", async () => {
    const { fake, mod } = await desktop(bridge, { files: notes(1) });
    await mod.writeFileCached(`${VAULT}/new.md`, "fresh");
    expect(await mod.readFileCached(`${VAULT}/new.md`)).toBe("fresh");
    expect(callsOf(fake, "read_file")).toHaveLength(0);
    const backslashed = `${VAULT}\\new.md`;
    await expect(mod.readFileCached(backslashed)).rejects.toContain(
      "Not found",
    );
  });

  it("does not cache a failed write", async () => {
    const { fake, mod } = await desktop(bridge, {
      files: notes(1),
      fail: { write_file: "IO error: disk full" },
    });
    await expect(mod.writeFileCached(`${VAULT}/n0.md`, "lost")).rejects.toBe(
      "IO error: disk full",
    );
    expect(await mod.readFileCached(`${VAULT}/n0.md`)).toBe("text 0");
    expect(callsOf(fake, "read_file")).toHaveLength(1);
  });
});

describe("directory cache", () => {
  it("is fresh for 3000 ms from the start of the call that filled it", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    const { fake, mod } = await desktop(bridge, { files: notes(1) });
    const first = await mod.listDirectoryCached(VAULT);
    vi.setSystemTime(1_002_999);
    expect(await mod.listDirectoryCached(VAULT)).toBe(first);
    expect(callsOf(fake, "read_directory")).toHaveLength(1);
    vi.setSystemTime(1_003_000);
    await mod.listDirectoryCached(VAULT);
    expect(callsOf(fake, "read_directory")).toHaveLength(2);
  });

  it("answers an empty folder text without a call, and forgets listings on change", async () => {
    const { fake, mod } = await desktop(bridge, { dirs: [`${VAULT}/a`] });
    expect(await mod.listDirectoryCached("")).toEqual({ files: [] });
    await mod.listDirectoryCached(VAULT);
    await mod.createFolder(VAULT, "b");
    const after = await mod.listDirectoryCached(VAULT);
    expect(after.files.map((e) => e.file_name).sort()).toEqual(["a", "b"]);
    expect(callsOf(fake, "read_directory")).toHaveLength(2);
  });

  it("keeps at most 20 listings, evicting the oldest", async () => {
    const dirs = Array.from({ length: 21 }, (_, i) => `${VAULT}/d${i}`);
    const { fake, mod } = await desktop(bridge, { dirs });
    for (const d of dirs) await mod.listDirectoryCached(d);
    fake.calls.length = 0;
    await mod.listDirectoryCached(dirs[20]);
    await mod.listDirectoryCached(dirs[1]);
    expect(callsOf(fake, "read_directory")).toHaveLength(0);
    await mod.listDirectoryCached(dirs[0]);
    expect(callsOf(fake, "read_directory")).toHaveLength(1);
  });
});

describe("current vault", () => {
  it("empties both caches when a different vault replaces it, not when set again", async () => {
    const { fake, mod } = await desktop(bridge, { files: notes(1) });
    mod.setCurrentVault(VAULT);
    await mod.readFileCached(`${VAULT}/n0.md`);
    await mod.listDirectoryCached(VAULT);
    mod.setCurrentVault(VAULT);
    await mod.readFileCached(`${VAULT}/n0.md`);
    await mod.listDirectoryCached(VAULT);
    expect(fake.calls).toHaveLength(2);
    mod.setCurrentVault("/home/tester/Documents/Other");
    await mod.readFileCached(`${VAULT}/n0.md`);
    await mod.listDirectoryCached(VAULT);
    expect(fake.calls).toHaveLength(4);
  });

  it("mirrors the vault into the store once the store exists", async () => {
    const { mod } = await desktop(async () => ({
      bridge: await bridge(),
      store: await import("../src/state/store"),
    }));
    mod.bridge.setCurrentVault(VAULT);
    expect(mod.store.useAppStore.getState().vaultPath).toBe(VAULT);
  });
});
