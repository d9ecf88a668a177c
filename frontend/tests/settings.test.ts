import { beforeAll, describe, expect, it } from "vitest";
import { isInsideFolder } from "../src/settings/folders";
import { appRows, editorRows, filterRows } from "../src/settings/shortcutRows";
import { web } from "./desktop";

describe("the data folder check", () => {
  const documents = "/home/tester/Documents";
  it.each([
    ["/home/tester/Documents/Quillory", true],
    ["/home/tester/Documents/Work/Notes/", true],
    ["/home/tester/Documents", true],
    ["/home/tester/Documents/", true],
    ["\\home\\tester\\Documents\\Win", true],
    ["/home/tester/Documents-old", false],
    ["/home/tester/Documents-old/Quillory", false],
    ["/home/tester/DocumentsX", false],
    ["/home/tester", false],
    ["/home/tester/Documents/../.ssh", false],
    ["/home/tester/Documents/./Notes", false],
    ["Documents/Quillory", false],
  ])("takes %j: %s", (path, inside) => {
    expect(isInsideFolder(path, documents)).toBe(inside);
  });

  it("accepts nothing when the Documents folder is unknown", () => {
    expect(isInsideFolder("/anything", "")).toBe(false);
  });
});

describe("the shortcut filter", () => {
  // A module of its own, in English: a locale that another file's store asked for
  // may still be loading into the shared one.
  let translate: typeof import("../src/i18n").translate;
  beforeAll(async () => {
    ({ translate } = await web(() => import("../src/i18n")));
  });

  const ctrlShift = [
    "lock",
    "next-tab",
    "prev-tab",
    "prev-mode-tab",
    "next-mode-tab",
  ];

  it.each(["WIN", "MAC", "LINUX"] as const)(
    "keeps the rows whose Windows text holds Ctrl Shift, in any case, on %s",
    (os) => {
      for (const filter of ["Ctrl Shift", "ctrl shift", "CTRL SHIFT"]) {
        expect(
          filterRows(appRows(os), filter, translate).map((r) => r.id),
        ).toEqual(ctrlShift);
      }
    },
  );

  it("shows the platform's key text and the platform's modifier word", () => {
    expect(appRows("MAC").find((r) => r.id === "settings")?.shown).toBe("⌘ ,");
    expect(appRows("WIN").find((r) => r.id === "settings")?.shown).toBe(
      "Ctrl ,",
    );
    expect(editorRows("MAC").map((r) => r.shown)).toContain("Cmd Alt C");
    expect(editorRows("LINUX").map((r) => r.shown)).toContain("Ctrl Alt C");
  });

  it("matches translated labels and the Mac text, and nothing for a text no row holds", () => {
    expect(
      filterRows(appRows("WIN"), "quick", translate).map((r) => r.id),
    ).toEqual(["quick-switcher"]);
    expect(
      filterRows(appRows("WIN"), "⌘ ⇧ L", translate).map((r) => r.id),
    ).toEqual(["lock"]);
    expect(
      filterRows(editorRows("WIN"), "heading", translate).map((r) => r.shown),
    ).toEqual(["Ctrl Alt 0-6"]);
    expect(
      filterRows([...appRows("WIN"), ...editorRows("WIN")], "zzz", translate),
    ).toEqual([]);
  });
});
