import { describe, expect, it, vi } from "vitest";
import { desktop, web } from "./desktop";

const SITE = "https://quillory.example";

describe("archive names and messages", () => {
  it("proposes the archive name from the row and completes the chosen one", async () => {
    const { proposedArchiveName, withZipExtension } = await web(
      () => import("../src/archive/exportZip"),
    );
    const proposed: Array<[string, boolean, string]> = [
      ["report.final.md", false, "report.final.zip"],
      ["Trip", true, "Trip.zip"],
      ["notes.v2", true, "notes.v2.zip"],
      [".md", false, "export.zip"],
      ["README", false, "README.zip"],
    ];
    for (const [name, isDir, zip] of proposed)
      expect(
        proposedArchiveName({ file_name: name, is_dir: isDir }),
        name,
      ).toBe(zip);
    expect([
      withZipExtension("/d/out"),
      withZipExtension("/d/OUT.ZIP"),
      withZipExtension("/d/a.zip.bak"),
    ]).toEqual(["/d/out.zip", "/d/OUT.ZIP", "/d/a.zip.bak.zip"]);
  });

  it("turns every failure kind into its text", async () => {
    const { importErrorText, exportErrorText } = await web(
      () => import("../src/archive/errors"),
    );
    const imports: Array<[unknown, string]> = [
      [{ kind: "invalidZip", reason: "" }, "invalid zip"],
      [{ kind: "invalidZip", reason: "bad header" }, "bad header"],
      [{ kind: "zipSlip", path: "../x" }, "unsafe entry: ../x"],
      [{ kind: "bombRatio" }, "zip-bomb guard triggered"],
      [{ kind: "tooLarge" }, "zip exceeds size limit (500 MB)"],
      [{ kind: "tooManyEntries" }, "zip exceeds entry limit (50000)"],
      [
        { kind: "encryptedNotSupported" },
        "encrypted zips are not supported yet",
      ],
      [
        { kind: "targetExists", path: "/v/Trip" },
        "target already exists: /v/Trip",
      ],
      [{ kind: "emptyZip" }, "zip is empty"],
      [{ kind: "cancelled" }, "cancelled"],
      [{ kind: "io", reason: "" }, "I/O error"],
      ["plain text", "plain text"],
      [{ kind: "other", message: "said so" }, "said so"],
      [42, "unknown error"],
    ];
    for (const [error, text] of imports)
      expect(importErrorText(error), JSON.stringify(error)).toBe(text);
    const exports: Array<[unknown, string]> = [
      [{ kind: "notFound", path: "/v/a" }, "not found: /v/a"],
      [{ kind: "destInvalid", reason: "" }, "invalid destination"],
      [{ kind: "tooLarge" }, "export exceeds size limit (500 MB)"],
      [{ kind: "empty" }, "nothing to export"],
      [{ kind: "io", reason: "disk full" }, "disk full"],
    ];
    for (const [error, text] of exports)
      expect(exportErrorText(error), JSON.stringify(error)).toBe(text);
  });

  it("takes the archive's last segment without .zip as the folder name", async () => {
    const { archiveBaseName } = await web(
      () => import("../src/archive/importZip"),
    );
    expect(
      [
        "/home/a/Trip.ZIP",
        "C:\\Users\\a\\Trip.zip",
        "/a/b.zip.zip",
        "/a/plain",
      ].map(archiveBaseName),
    ).toEqual(["Trip", "Trip", "b.zip", "plain"]);
  });
});

describe("the product site", () => {
  it("reads the release notes of the application's language", async () => {
    const { newsUrl } = await web(() => import("../src/news/site"));
    const cases: Array<[string, string]> = [
      ["en-US", "/whats-new.md"],
      ["", "/whats-new.md"],
      ["ja", "/whats-new-ja.md"],
      ["zh-CN", "/whats-new-zh-cn.md"],
      ["de-DE", "/whats-new-de-de.md"],
    ];
    for (const [locale, path] of cases)
      expect(newsUrl(locale), locale).toBe(`${SITE}${path}`);
  });

  it("reports the facts of the version query reduced to safe characters", async () => {
    const { fake, mod } = await desktop(() => import("../src/news/site"), {
      answers: {
        "plugin:os|os_type": "linux",
        "plugin:os|version": "12 (bookworm)",
      },
    });
    vi.spyOn(window.screen, "width", "get").mockReturnValue(1920);
    vi.spyOn(window.screen, "height", "get").mockReturnValue(1080);
    vi.spyOn(navigator, "language", "get").mockReturnValue("de-DE<script>");
    const url = await mod.versionQueryUrl("check");
    expect(url).toBe(
      `${SITE}/api/version?v=1.0.2&os=linux_12bookworm&lang=de-DEscript&scr=1920x1080&src=check&uid=`,
    );
    fake.fail["plugin:os|os_type"] = "no os plug-in";
    expect(await mod.versionQueryUrl("ping")).toContain("os=Unknown&");
  });

  it("finds an update in any other version the site names, whatever the status", async () => {
    const cases: Array<
      [number, string, { version: string; url: string } | null]
    > = [
      [
        200,
        '{"version":"1.0.1","url":"https://quillory.example/get"}',
        { version: "1.0.1", url: `${SITE}/get` },
      ],
      [500, '{"version":"2.0.0"}', { version: "2.0.0", url: SITE }],
      [200, '{"version":"1.0.2"}', null],
      [200, '{"version":""}', null],
      [200, "not json", null],
    ];
    for (const [status, body, update] of cases) {
      const { mod } = await desktop(() => import("../src/news/site"), {
        http: { [`${SITE}/api/version`]: { status, body } },
      });
      expect(await mod.checkForUpdate(), body).toEqual(update);
    }
  });
});
