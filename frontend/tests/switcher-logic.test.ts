import { describe, expect, it } from "vitest";
import type { FileEntry } from "../src/platform/types";
import { backlinksAmong, linkName, linksTo } from "../src/switcher/backlinks";
import {
  switcherItems,
  SWITCHER_LIMIT,
  type SwitcherCommand,
} from "../src/switcher/items";
import { createLatest } from "../src/ui/latest";
import { storedWidth, widthAt } from "../src/switcher/panelWidth";

const file = (path: string, text = ""): FileEntry => ({
  file_path: path,
  file_name: path.slice(path.lastIndexOf("/") + 1),
  file_text: text,
  is_dir: false,
  is_file: true,
});
const command = (id: string, label: string): SwitcherCommand => ({
  id,
  label,
  onSelect: () => {},
});
const COMMANDS = [
  command("settings", "Open Settings"),
  command("toggle-sidebar", "Toggle Sidebar"),
  command("toggle-favorite", "Toggle Favorite"),
  command("close-all-tabs", "Close All Tabs"),
];
const labels = (items: ReturnType<typeof switcherItems>) =>
  items.map((i) =>
    i.kind === "command" ? `cmd:${i.command.id}` : `file:${i.entry.file_name}`,
  );

describe("quick switcher items", () => {
  it.each([
    [
      "",
      [
        "cmd:settings",
        "cmd:toggle-sidebar",
        "cmd:toggle-favorite",
        "cmd:close-all-tabs",
      ],
    ],
    ["tog side", ["cmd:toggle-sidebar", "file:b.md", "file:a.md"]],
    [
      "  TOGGLE  ",
      ["cmd:toggle-sidebar", "cmd:toggle-favorite", "file:b.md", "file:a.md"],
    ],
    // The id counts as well as the label.
    ["close-all", ["cmd:close-all-tabs", "file:b.md", "file:a.md"]],
  ])("for %j lists %j", (query, expected) => {
    const hits = [file("/v/a.md"), file("/v/b.md")];
    expect(
      labels(
        switcherItems(
          query,
          COMMANDS,
          query.trim() ? hits : [],
          (e) => e.file_name === "b.md",
        ),
      ),
    ).toEqual(expected);
  });

  it("lists at most 100 items, commands first", () => {
    const many = Array.from({ length: 60 }, (_, i) =>
      command(`c${i}`, `Command ${i}`),
    );
    const hits = Array.from({ length: 60 }, (_, i) =>
      file(`/v/Command ${i}.md`),
    );
    const items = switcherItems("command", many, hits, () => false);
    expect(items).toHaveLength(SWITCHER_LIMIT);
    expect(items.filter((i) => i.kind === "command")).toHaveLength(60);
  });
});

describe("backlinks", () => {
  it.each([
    ["/v/Plan.md", "Plan"],
    ["C:\\v\\Weekly Review.TXT", "Weekly Review"],
    ["/v/notes.md.bak", "notes.md.bak"],
  ])("links name %s as %s", (path, name) => {
    expect(linkName(path)).toBe(name);
  });

  it.each([
    ["see [[Plan]]", true],
    ["see [[Plan|the plan]]", true],
    ["see [the plan](Plan.md)", true],
    ["see [[plan]]", false],
    ["see [[Planning]]", false],
    ["see Plan.md", false],
  ])("%j links to Plan: %s", (text, expected) => {
    expect(linksTo(text, "Plan")).toBe(expected);
  });

  it("keeps the hits that link to the note, never the note itself nor a hit without text", () => {
    const hits = [
      file("/v/Plan.md", "I am [[Plan]]"),
      file("/v/Weekly Review.md", "[[Weekly Review]]"),
      file("/v/a.md", "about [[Weekly Review|it]]"),
      file("/v/b.md", ""),
      file("/v/c.md", "[[weekly review]]"),
    ];
    expect(
      backlinksAmong(hits, "/v/Weekly Review.md", "Weekly Review").map(
        (h) => h.file_name,
      ),
    ).toEqual(["a.md"]);
    expect(backlinksAmong(hits, "/v/Plan.md", "Plan")).toEqual([]);
  });
});

describe("side panel width", () => {
  it.each([
    ["55.5", 55.5],
    ["wide", 40],
    ["", 40],
    ["Infinity", 40],
  ])("a stored %j opens at %d", (stored, expected) => {
    localStorage.setItem("quillory.rawMdPanel.widthVw", stored);
    expect(storedWidth("quillory.rawMdPanel.widthVw", 40)).toBe(expected);
  });

  it("follows the pointer from the panel's own edge, between 20 and 80", () => {
    expect(widthAt(0, 1000, "right")).toBe(80);
    expect(widthAt(700, 1000, "right")).toBe(30);
    expect(widthAt(950, 1000, "right")).toBe(20);
    expect(widthAt(300, 1000, "left")).toBe(30);
  });
});

it("keeps only the newest of several questions current", () => {
  const latest = createLatest();
  const first = latest.next();
  const second = latest.next();
  expect([first(), second()]).toEqual([false, true]);
  latest.cancel();
  expect(second()).toBe(false);
});
