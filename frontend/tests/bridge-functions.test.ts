import { describe, expect, it, vi } from "vitest";
import {
  cleanLink,
  codeLanguageOf,
  debounce,
  detectOs,
  isAppShortcutKey,
  isEmptyListing,
  isExternalLink,
  isImageFile,
  isLocalLink,
  isMediaFile,
  sanitizeFileName,
  stripZipExtension,
  uniqueName,
  updateRecent,
} from "../src/bridge";
import { parentFolderOf, relativeToRoot, splitPath } from "../src/bridge/vault";
import { reportFileError } from "../src/bridge/report";
import { createAppEvents } from "../src/platform/appEvents";
import { callsOf, desktop, VAULT, web } from "./desktop";

const bridge = () => import("../src/bridge");

describe("names", () => {
  it.each([
    [["Note", "note (2)"], "NOTE", "NOTE (3)"],
    [[], "Note", "Note"],
    [["a"], "b", "b"],
  ])("uniqueName(%j, %s) is %s", (existing, name, expected) => {
    expect(uniqueName(existing, name)).toBe(expected);
  });

  it.each([
    ["v1.2: draft", "v1_2_ draft"],
    ["  what? yes, no / maybe \\ ok  ", "what? yes, no / maybe \\ ok"],
    ["a!!@@b", "a_b"],
    ["[x](y)", "_x_y_"],
  ])("sanitizeFileName(%j) is %j", (name, expected) => {
    expect(sanitizeFileName(name)).toBe(expected);
  });

  it.each([
    ["data.json", "json"],
    ["App.tsx", "javascript"],
    ["index.htm", "html"],
    ["run.py", "shell"],
    ["main.cpp", "c"],
    ["notes.md", ""],
  ])("codeLanguageOf(%s) is %j", (name, expected) => {
    expect(codeLanguageOf(name)).toBe(expected);
  });

  it("recognises images and media by their last suffix only", () => {
    expect([
      isImageFile("a.PNG"),
      isImageFile("png"),
      isImageFile("a.png.md"),
      isMediaFile("a.flac"),
      isMediaFile("a.gif"),
    ]).toEqual([true, false, false, true, true]);
    expect(stripZipExtension("Archive.ZIP")).toBe("Archive");
    expect(
      isEmptyListing([
        { file_name: ".quillory" },
        { file_name: ".DS_Store" },
      ] as never),
    ).toBe(true);
    expect(isEmptyListing([{ file_name: "a.md" }] as never)).toBe(false);
  });
});

describe("paths", () => {
  it.each([
    ["C:\\v\\a/b.md", "C:\\v\\a"],
    ["/v/a\\b.md", "/v/a"],
    ["plain", ""],
  ])("parentFolderOf(%s) is %s", (path, expected) => {
    expect(parentFolderOf(path)).toBe(expected);
  });

  it("splits and relates paths after turning backslashes into slashes", () => {
    expect(splitPath("C:\\v\\a\\b.md")).toEqual({
      path: "C:/v/a",
      fileName: "b.md",
    });
    expect(relativeToRoot("C:\\v\\a\\b.md", "C:/v/")).toBe("a/b.md");
    expect(relativeToRoot("/elsewhere/b.md", "/v")).toBe("/elsewhere/b.md");
  });

  it("builds vault file paths with and without a vault", async () => {
    const mod = await web(bridge);
    mod.rememberDocumentsDir("/home/tester/Documents/");
    expect(mod.vaultFilePath("a.md")).toBe(
      "/home/tester/Documents/Quillory/a.md",
    );
    expect(mod.vaultFilePath("a.md", false)).toBe("Quillory/a.md");
    mod.setCurrentVault("/home/tester/Documents/Work");
    expect(mod.vaultFilePath("a.md")).toBe("/home/tester/Documents/Work/a.md");
    expect(mod.vaultFilePath("a.md", false)).toBe("Work/a.md");
  });
});

describe("links", () => {
  it.each([
    ["wikilink://Folder/My%20Note", "Folder/My Note"],
    ["https://quillory.localhost/notes/a.md", "/notes/a.md"],
    ["quillory://localhost/notes/a.md", "/notes/a.md"],
    ["http://localhost:1420/x.md", "/x.md"],
    ["https://example.com/page", "http://example.com/page"],
  ])("cleanLink(%s) is %s", (address, expected) => {
    expect(cleanLink(address)).toBe(expected);
  });

  it("tells local and external addresses apart", () => {
    expect(isLocalLink("http://localhost/img.png")).toBe(true);
    expect(isLocalLink("https://example.com/localhost")).toBe(false);
    expect(isLocalLink("no-slashes")).toBe(false);
    expect(isExternalLink("  https://example.com ")).toBe(true);
    expect(isExternalLink("http://localhost:1420/x")).toBe(false);
  });

  it("finds a linked note in its folder first, then by exact name before partial name", async () => {
    const { fake, mod } = await desktop(bridge, {
      files: {
        [`${VAULT}/Folder/My Note.md`]: "",
        [`${VAULT}/deep/plan extra.md`]: "",
        [`${VAULT}/other/plan.md`]: "",
      },
    });
    mod.setCurrentVault(VAULT);
    expect(
      (await mod.findFileByLink("wikilink://Folder/My%20Note"))?.file_path,
    ).toBe(`${VAULT}/Folder/My Note.md`);
    expect(callsOf(fake, "read_directory")[0].args.dir).toBe(`${VAULT}/Folder`);
    expect((await mod.findFileByLink("wikilink://plan"))?.file_path).toBe(
      `${VAULT}/other/plan.md`,
    );
    expect(await mod.findFileByLink("wikilink://nothing")).toBeUndefined();
  });

  it("prefers the exact note name inside the linked folder over a longer name listed first", async () => {
    const { mod } = await desktop(bridge, {
      files: {
        [`${VAULT}/Folder/Plan B.md`]: "",
        [`${VAULT}/Folder/Plan.md`]: "",
      },
    });
    mod.setCurrentVault(VAULT);
    expect(
      (await mod.findFileByLink("wikilink://Folder/plan"))?.file_path,
    ).toBe(`${VAULT}/Folder/Plan.md`);
  });

  it("opens external links in the system browser and hands other links to the handler connected last", async () => {
    const { fake, mod } = await desktop(bridge);
    document.body.innerHTML = '<div class="ProseMirror editor"></div>';
    const earlier: unknown[] = [];
    const internal: unknown[] = [];
    const events = createAppEvents();
    const disconnect = mod.attachEditorLinkHandlers({
      events,
      onInternalLink: (t) => earlier.push(t),
    });
    disconnect();
    mod.attachEditorLinkHandlers({
      events,
      onInternalLink: (t) => internal.push(t),
    });
    const editor = document.querySelector(".editor")!;
    for (const href of [
      " https://example.com ",
      "wikilink://x",
      "javascript:alert(1)",
    ])
      editor.dispatchEvent(
        new CustomEvent("link-navigate", { bubbles: true, detail: { href } }),
      );
    expect(callsOf(fake, "plugin:shell|open").map((c) => c.args)).toEqual([
      { path: "https://example.com" },
    ]);
    expect(earlier).toEqual([]);
    expect(internal).toEqual([editor]);
    events.dispose();
    document.body.innerHTML = "";
  });
});

describe("file operations", () => {
  it("duplicates a note under the next free copy name", async () => {
    const { fake, mod } = await desktop(bridge, {
      files: {
        [`${VAULT}/plan.md`]: "text",
        [`${VAULT}/plan copy.md`]: "older",
      },
    });
    const made = await mod.duplicateItem({
      file_path: `${VAULT}/plan.md`,
      file_name: "plan.md",
      file_text: "",
      is_dir: false,
      is_file: true,
    });
    expect(made).toBe(`${VAULT}/plan copy 2.md`);
    expect(fake.files.get(`${VAULT}/plan copy 2.md`)).toBe("text");
  });

  it("duplicates a folder with its text files and without its images", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fake, mod } = await desktop(bridge, {
      files: {
        [`${VAULT}/docs/a.md`]: "A",
        [`${VAULT}/docs/pic.PNG`]: "binary",
        [`${VAULT}/docs/sub/b.txt`]: "B",
      },
    });
    const made = await mod.duplicateItem({
      file_path: `${VAULT}/docs`,
      file_name: "docs",
      file_text: "",
      is_dir: true,
      is_file: false,
    });
    expect(made).toBe(`${VAULT}/docs copy`);
    expect(fake.files.get(`${VAULT}/docs copy/a.md`)).toBe("A");
    expect(fake.files.get(`${VAULT}/docs copy/sub/b.txt`)).toBe("B");
    expect(fake.files.has(`${VAULT}/docs copy/pic.PNG`)).toBe(false);
  });

  it("creates a note without emptying an existing one", async () => {
    const { fake, mod } = await desktop(bridge, {
      files: { [`${VAULT}/kept.md`]: "precious" },
    });
    expect(await mod.createNote(VAULT, "kept")).toBe(`${VAULT}/kept.md`);
    expect(fake.files.get(`${VAULT}/kept.md`)).toBe("precious");
    expect(await mod.createNote(VAULT, "new")).toBe(`${VAULT}/new.md`);
    expect(fake.files.get(`${VAULT}/new.md`)).toBe("");
  });

  it("answers the errors of mutating wrappers instead of rejecting, and keeps the caches for the failed call", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { fake, mod } = await desktop(bridge, {
      files: { [`${VAULT}/a.md`]: "A" },
      fail: { rename_file_cmd: "Permission denied: a.md" },
    });
    await mod.readFileCached(`${VAULT}/a.md`);
    const entry = {
      file_path: `${VAULT}/a.md`,
      file_name: "a.md",
      file_text: "",
      is_dir: false,
      is_file: true,
    };
    expect(await mod.renameItem(entry, "b.md")).toBe("Permission denied: a.md");
    expect(errors).toHaveBeenCalledWith("Permission denied: a.md");
    await mod.readFileCached(`${VAULT}/a.md`);
    expect(callsOf(fake, "read_file")).toHaveLength(1);
    expect(await mod.moveItems([entry.file_path], `${VAULT}/sub`)).toBeNull();
  });

  // The system's words follow the window's locale; the errno at the end does not.
  it.each([
    "IO error: Read-only file system (os error 30)",
    "IO error: Das Dateisystem ist nur lesbar (os error 30)",
    "Failed to create /v/.quillory/backups: Системa только для чтения (os error 30)",
  ])(
    "turns a read-only file system error into the permission hint: %s",
    (error) => {
      vi.spyOn(console, "error").mockImplementation(() => {});
      expect(reportFileError(error)).toBe(
        "ERROR: Folder is read-only. Please grant the write permission.",
      );
    },
  );

  it.each([
    "IO error: Permission denied (os error 13)",
    "Read-only file system",
    "note (os error 300).md: Not found",
  ])("shows other failures as they are: %s", (error) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(reportFileError(error)).toBe(error);
    expect(reportFileError({ kind: "Io", message: "boom" })).toBe("boom");
  });

  it.each([
    [{ [`${VAULT}/readme.txt`]: "" }, true],
    [{ [`${VAULT}/a.md`]: "" }, false],
  ])(
    "writes the example note only into a vault without notes (%j)",
    async (files, written) => {
      const { fake, mod } = await desktop(bridge, { files });
      mod.setCurrentVault(VAULT);
      expect(await mod.writeExampleNote()).toBe(
        written ? `${VAULT}/Example Note.md` : null,
      );
      expect(fake.files.has(`${VAULT}/Example Note.md`)).toBe(written);
      if (written)
        expect(fake.files.get(`${VAULT}/Example Note.md`)).toMatch(
          /^# Hi, welcome to Quillory!\r\n/,
        );
      // The next listing (the sidebar's, within the cache's freshness) shows the note.
      const names = (await mod.listDirectoryCached(VAULT)).files.map(
        (e) => e.file_name,
      );
      expect(names.includes("Example Note.md")).toBe(written);
    },
  );

  it("ignores an unreadable vault when writing the example note", async () => {
    const { fake, mod } = await desktop(bridge, {
      fail: { read_directory: "Permission denied" },
    });
    mod.setCurrentVault(VAULT);
    await expect(mod.writeExampleNote()).resolves.toBeNull();
    expect(callsOf(fake, "write_file")).toHaveLength(0);
  });
});

describe("outside the desktop shell", () => {
  it("answers with empty values and serves the sample vault from session storage", async () => {
    const mod = await web(bridge);
    expect(await mod.readFileCached("/mock/Todo.md")).toBe("");
    expect(await mod.listDirectoryCached("/anything")).toEqual({ files: [] });
    expect(await mod.readGlobalSettings()).toEqual({});
    expect(await mod.getStorageInfo()).toBeNull();
    expect(mod.sampleListing().files.map((f) => f.file_path)).toEqual([
      "/mock/Example Note.md",
      "/mock/Todo.md",
      "/mock/Ideas.md",
    ]);
    expect(mod.readSampleNote("/mock/Todo.md")).toMatch(/^# Todo List/);
    mod.writeSampleNote("/mock/Todo.md", "changed");
    expect(mod.readSampleNote("/mock/Todo.md")).toBe("changed");
    expect(sessionStorage.getItem("mock:/mock/Todo.md")).toBe("changed");
    expect(mod.readSampleNote("/mock/unknown.md")).toBe("");
    await expect(mod.exportZip("/a", "/b.zip")).rejects.toContain(
      "not available",
    );
  });
});

describe("helpers", () => {
  it("debounce calls once with the last arguments, and flush and cancel work", () => {
    vi.useFakeTimers();
    const calls: number[] = [];
    const d = debounce((n: number) => calls.push(n), 100);
    d(1);
    d(2);
    vi.advanceTimersByTime(100);
    d(3);
    expect(d.flush()).toBe(2);
    d(4);
    d.cancel();
    vi.advanceTimersByTime(200);
    expect(calls).toEqual([2, 3]);
    vi.useRealTimers();
  });

  it("reads shortcut keys with the platform's modifier", () => {
    expect(detectOs("Mozilla/5.0 (Macintosh; Intel Mac OS X)")).toBe("MAC");
    expect(detectOs("Mozilla/5.0 (X11; Linux x86_64)")).toBe("LINUX");
    expect(
      isAppShortcutKey({ key: ",", metaKey: true, ctrlKey: false }, "MAC"),
    ).toBe(true);
    expect(
      isAppShortcutKey({ key: ",", metaKey: true, ctrlKey: false }, "LINUX"),
    ).toBe(false);
    expect(
      isAppShortcutKey({ key: "p", metaKey: false, ctrlKey: true }, "LINUX"),
    ).toBe(true);
    expect(
      updateRecent(
        [{ file_path: "a" }, { file_path: "b" }],
        { file_path: "a" },
        false,
      ),
    ).toEqual([{ file_path: "b" }]);
  });
});
