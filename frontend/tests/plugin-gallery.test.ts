import { createHash } from "node:crypto";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, desktop, web } from "./desktop";

const SITE = "https://quillory.example";
const gallery = () => import("../src/plugins/gallery");
const ARCHIVE = Array.from(new TextEncoder().encode("PK fake archive bytes"));
const SHA = createHash("sha256").update(Uint8Array.from(ARCHIVE)).digest("hex");
const record = (extra: object = {}) => ({
  id: "tasks",
  name: "Tasks",
  author: "Ann",
  version: "1.2.0",
  description: "",
  sizeBytes: ARCHIVE.length,
  sha256: SHA,
  ...extra,
});

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));

describe("the gallery", () => {
  it("compares versions part by part as numbers", async () => {
    const { compareVersions } = await web(gallery);
    const cases: Array<[string, string, number]> = [
      ["1.10.0", "1.9.0", 1],
      ["1.2.0", "1.10.0", -1],
      ["1.0.0-beta", "1.0.0", 0],
      ["2", "1.99.99", 1],
      ["1.0", "1.0.0", 0],
      ["x.1", "0.1", 0],
    ];
    for (const [a, b, sign] of cases)
      expect(Math.sign(compareVersions(a, b)), `${a} vs ${b}`).toBe(sign);
  });

  it("keeps the registry five minutes, a 404 as an empty one, and fails other statuses", async () => {
    const { fake, mod } = await desktop(gallery, {
      http: { [`${SITE}/api/plugin-registry`]: { status: 404 } },
    });
    const now = vi.spyOn(Date, "now").mockReturnValue(1_000_000);
    expect(await mod.fetchRegistry()).toEqual({
      schemaVersion: 2,
      plugins: [],
    });
    now.mockReturnValue(1_000_000 + 299_999);
    await mod.fetchRegistry();
    expect(fake.requests).toHaveLength(1);
    await mod.fetchRegistry(true);
    now.mockReturnValue(1_000_000 + 299_999 + 300_000);
    fake.http![`${SITE}/api/plugin-registry`] = { status: 503 };
    await expect(mod.fetchRegistry()).rejects.toThrow(
      "Registry fetch failed: 503",
    );
    expect(fake.requests).toHaveLength(3);
  });

  it.each([
    [
      "error sending request for url (https://x/api): Couldn't resolve host name",
      /could not be reached/,
      "error sending request",
    ],
    [
      new TypeError("Failed to fetch"),
      /could not be reached/,
      "TypeError: Failed to fetch",
    ],
    [
      new Error("Registry fetch failed: 503"),
      /not available right now/,
      "Error: Registry fetch failed: 503",
    ],
    [
      new Error("Checksum mismatch for a@1. Refusing to install."),
      /^Error: Checksum mismatch/,
      "",
    ],
  ])(
    "tells a person what went wrong with the gallery (%s)",
    async (error, message, detail) => {
      const { galleryProblem } = await web(gallery);
      const problem = galleryProblem(error);
      expect(problem.message).toMatch(message);
      expect(problem.detail.startsWith(detail)).toBe(true);
    },
  );

  it("accepts a download of the right size and digest, in either letter case", async () => {
    const { fake, mod } = await desktop(gallery, {
      http: { [`${SITE}/api/plugin`]: { body: ARCHIVE } },
    });
    expect(
      Array.from(
        await mod.downloadArchive(record({ sha256: SHA.toUpperCase() }), "u 1"),
      ),
    ).toEqual(ARCHIVE);
    expect(fake.requests).toEqual([
      `${SITE}/api/plugin?id=tasks&version=1.2.0&uid=u%201`,
    ]);
  });

  it("refuses a download one byte short, a wrong digest and records that cannot name a file, before writing anything", async () => {
    const { fake, mod } = await desktop(gallery, {
      http: { [`${SITE}/api/plugin`]: { body: ARCHIVE.slice(1) } },
    });
    await expect(mod.downloadArchive(record(), "")).rejects.toThrow(
      `Size mismatch: expected ${ARCHIVE.length}, got ${ARCHIVE.length - 1}`,
    );
    await expect(
      mod.downloadArchive(record({ sizeBytes: 0 }), ""),
    ).rejects.toThrow(
      "Checksum mismatch for tasks@1.2.0. Refusing to install.",
    );
    for (const bad of [
      { id: "../x" },
      { id: "Tasks" },
      { version: "../../1" },
      { version: "1\\2" },
      { sha256: "" },
    ]) {
      await expect(
        mod.downloadArchive(record(bad), ""),
        JSON.stringify(bad),
      ).rejects.toThrow("Cannot install from the gallery");
    }
    expect(fake.requests).toHaveLength(2);
    expect(callsOf(fake, "plugin:fs|write_file")).toEqual([]);
  });

  it("writes the archive under a new unguessable name in the temporary folder, never over an existing file", async () => {
    const { fake, mod } = await desktop(gallery);
    const first = await mod.writeTemporaryArchive(
      record(),
      Uint8Array.from(ARCHIVE),
    );
    const second = await mod.writeTemporaryArchive(
      record(),
      Uint8Array.from(ARCHIVE),
    );
    expect(first).toMatch(
      /^\/tmp\/quillory-plugin-tasks-1\.2\.0-[0-9a-f]{32}\.zip$/,
    );
    expect(second).not.toBe(first);
    expect(
      callsOf(fake, "plugin:fs|write_file").map((c) => c.args.options),
    ).toEqual([{ createNew: true }, { createNew: true }]);
  });
});
