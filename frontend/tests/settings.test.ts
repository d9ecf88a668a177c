import { beforeAll, describe, expect, it } from "vitest";
import { isInsideFolder } from "../src/settings/folders";
import { appRows, editorRows, filterRows } from "../src/settings/shortcutRows";
import {
  initialFlow,
  reduce,
  type Flow,
  type FlowEvent,
} from "../src/settings/storageSteps";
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

describe("the storage flow's steps", () => {
  const newer = { changed: ["/v/a.md"], missing: [] };
  // The flow after each event of `events` in turn, from a folder vault at rest.
  const after = (...events: FlowEvent[]): Flow =>
    events.reduce(reduce, initialFlow("filesystem"));
  const toDatabase: FlowEvent[] = [
    { type: "choose", backend: "libsql" },
    { type: "passphrase", text: "long enough" },
    { type: "repeated", text: "long enough" },
  ];
  const unlocking: FlowEvent[] = [
    ...toDatabase,
    { type: "checked", dbExists: true },
    { type: "use existing" },
    { type: "passphrase", text: "secret" },
  ];

  it.each<[string, FlowEvent[], Partial<Flow>]>([
    [
      "a fresh migration keeps the passphrase typed at rest",
      [...toDatabase, { type: "checked", dbExists: false }],
      { state: "confirm", passphrase: "long enough" },
    ],
    [
      "an existing database asks for its own passphrase",
      [
        ...toDatabase,
        { type: "checked", dbExists: true },
        { type: "use existing" },
      ],
      { state: "enter_passphrase", passphrase: "", repeated: "long enough" },
    ],
    [
      "a wrong passphrase empties the field, says so and shakes it",
      [...unlocking, { type: "wrong passphrase" }],
      {
        state: "enter_passphrase",
        passphrase: "",
        error: { key: "MSG_INCORRECT_PASSPHRASE" },
        shake: true,
      },
    ],
    [
      "the folder's newer notes are named before the database is used",
      [...unlocking, { type: "folder newer", newer }],
      { state: "folder_newer", newer, passphrase: "secret" },
    ],
    [
      "back from them asks for the passphrase again",
      [...unlocking, { type: "folder newer", newer }, { type: "back" }],
      { state: "enter_passphrase", passphrase: "" },
    ],
    [
      "the forgotten passphrase leads to an unencrypted migration",
      [...unlocking, { type: "forgot passphrase" }],
      { state: "confirm", passphrase: "" },
    ],
    [
      "a connected database forgets the passphrases",
      [...unlocking, { type: "moved", to: "existing database" }],
      { state: "connected", passphrase: "", repeated: "" },
    ],
    [
      "a failed migration goes back to rest",
      [
        ...toDatabase,
        { type: "checked", dbExists: false },
        { type: "moving", to: "database" },
        { type: "failed" },
      ],
      { state: "idle", selected: "libsql" },
    ],
    [
      "going back to plain files forgets the passphrase typed",
      [...toDatabase, { type: "choose", backend: "filesystem" }],
      { state: "idle", selected: "filesystem", passphrase: "", repeated: "" },
    ],
  ])("%s", (_name, events, expected) => {
    expect(after(...events)).toMatchObject(expected);
  });

  it("keeps no detail of a step once the flow has left it", () => {
    const flow = after(
      ...unlocking,
      { type: "folder newer", newer },
      {
        type: "moved",
        to: "existing database",
      },
    );
    expect(flow).not.toHaveProperty("newer");
  });

  it.each<[string, FlowEvent[], FlowEvent]>([
    [
      "a passphrase typed during a migration",
      [
        ...toDatabase,
        { type: "checked", dbExists: false },
        { type: "moving", to: "database" },
      ],
      { type: "passphrase", text: "x" },
    ],
    [
      "a late wrong-passphrase answer after the tab was entered again",
      [...unlocking, { type: "reset", current: "filesystem" }],
      { type: "wrong passphrase" },
    ],
    [
      "a database check answered once the flow has moved on",
      [...unlocking],
      { type: "checked", dbExists: false },
    ],
    [
      "a backend chosen on the question about the existing database",
      [...toDatabase, { type: "checked", dbExists: true }],
      { type: "choose", backend: "filesystem" },
    ],
    [
      "a finished move told again",
      [
        ...toDatabase,
        { type: "checked", dbExists: false },
        { type: "moving", to: "database" },
        { type: "moved", to: "database" },
      ],
      { type: "failed" },
    ],
  ])("ignores %s", (_name, events, late) => {
    const flow = after(...events);
    expect(reduce(flow, late)).toBe(flow);
  });

  it("keeps a move's progress on screen when the tab is entered again meanwhile", () => {
    const moving = after(
      { type: "choose", backend: "filesystem" },
      { type: "moving", to: "disk" },
    );
    expect(moving.state).toBe("moving_to_disk");
    const again = reduce(moving, { type: "reset", current: "libsql" });
    expect(again.state).toBe("moving_to_disk");
    expect(reduce(again, { type: "moved", to: "disk" }).state).toBe("on_disk");
  });
});
