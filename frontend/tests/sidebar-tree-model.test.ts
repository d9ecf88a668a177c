import { describe, expect, it, vi } from "vitest";
import type { DirListing, FileEntry } from "../src/platform/types";
import {
  childPath,
  displayName,
  mergeNodes,
  nodesFromListing,
  revealPath,
  updateNode,
  visibleRows,
  type TreeNode,
} from "../src/sidebar/treeModel";

const V = "/v";
const entry = (path: string, isDir = false): FileEntry => ({
  file_path: path,
  file_name: path.slice(path.lastIndexOf("/") + 1),
  file_text: "",
  is_dir: isDir,
  is_file: !isDir,
});
const listing = (...entries: FileEntry[]): DirListing => ({ files: entries });
const names = (nodes: TreeNode[]) => nodes.map((n) => n.item.file_name);

/** A lister over a fixed folder map that records what it was asked for. */
function lister(folders: Record<string, FileEntry[]>) {
  const asked: string[] = [];
  const list = async (folder: string) => {
    asked.push(folder);
    const files = folders[folder.replace(/\/+$/, "")];
    if (!files) throw new Error(`Not found: ${folder}`);
    return listing(...files);
  };
  return { list, asked };
}

describe("listing a folder", () => {
  it("drops dot entries and puts folders first, each group in name order", () => {
    const nodes = nodesFromListing(
      listing(
        entry(`${V}/b.md`),
        entry(`${V}/.quillory`, true),
        entry(`${V}/Zed`, true),
        entry(`${V}/.hidden.md`),
        entry(`${V}/a.md`),
        entry(`${V}/Alpha`, true),
      ),
    );
    expect(names(nodes)).toEqual(["Alpha", "Zed", "a.md", "b.md"]);
    expect(nodes.map((n) => n.children)).toEqual([null, null, [], []]);
  });

  it("walks only folders that are expanded and have loaded children", () => {
    const loaded: TreeNode = {
      item: entry(`${V}/A`, true),
      expanded: true,
      children: [{ item: entry(`${V}/A/x.md`), children: [], expanded: false }],
    };
    const pending: TreeNode = {
      item: entry(`${V}/B`, true),
      expanded: true,
      children: null,
    };
    const closed: TreeNode = {
      item: entry(`${V}/C`, true),
      expanded: false,
      children: [{ item: entry(`${V}/C/y.md`), children: [], expanded: false }],
    };
    const rows = visibleRows([loaded, pending, closed]);
    expect(rows.map((r) => [r.node.item.file_name, r.depth])).toEqual([
      ["A", 0],
      ["x.md", 1],
      ["B", 0],
      ["C", 0],
    ]);
  });

  it("merges a fresh listing, keeping what was expanded and loaded", () => {
    const kids = [
      { item: entry(`${V}/A/x.md`), children: [], expanded: false },
    ];
    const old: TreeNode[] = [
      { item: entry(`${V}/A`, true), expanded: true, children: kids },
    ];
    const merged = mergeNodes(
      old,
      nodesFromListing(
        listing(
          entry(`${V}/A`, true),
          entry(`${V}/New`, true),
          entry(`${V}/n.md`),
        ),
      ),
    );
    expect(names(merged)).toEqual(["A", "New", "n.md"]);
    expect(merged[0]).toMatchObject({ expanded: true, children: kids });
    expect(merged[1]).toMatchObject({ expanded: false, children: null });
  });

  it("changes one node without touching its siblings", () => {
    const roots = nodesFromListing(
      listing(entry(`${V}/A`, true), entry(`${V}/B`, true)),
    );
    const next = updateNode(roots, `${V}/B/`, (n) => ({
      ...n,
      expanded: true,
    }));
    expect(next[0]).toBe(roots[0]);
    expect(next[1].expanded).toBe(true);
    expect(updateNode(roots, `${V}/missing`, (n) => n)).toBe(roots);
  });
});

describe("names and paths", () => {
  it.each([
    [entry(`${V}/cmd_notes.md`), "cmd_notes"],
    [entry(`${V}/Plan.MD`), "Plan"],
    [entry(`${V}/list.txt`), "list"],
    [entry(`${V}/old.md.bak`), "old.md.bak"],
    [entry(`${V}/archive.md`, true), "archive.md"],
  ])("shows %j as %s", (e, shown) => {
    expect(displayName(e)).toBe(shown);
  });

  it("joins a new name with the separator the old path used", () => {
    expect(childPath("/v/F/", "n.md")).toBe("/v/F/n.md");
    expect(childPath("C:\\v\\F\\", "n.md", "C:\\v\\F\\old.md")).toBe(
      "C:\\v\\F\\n.md",
    );
  });
});

describe("revealing a path", () => {
  const folders = {
    [V]: [entry(`${V}/A`, true), entry(`${V}/z.md`)],
    [`${V}/A`]: [entry(`${V}/A/B`, true)],
    [`${V}/A/B`]: [entry(`${V}/A/B/note.md`)],
  };

  it("expands and lists each ancestor below the root, outermost first", async () => {
    const { list, asked } = lister(folders);
    let tree = nodesFromListing(await list(V));
    await revealPath(
      { get: () => tree, set: (t) => (tree = t) },
      `${V}/`,
      `${V}/A/B/note.md`,
      list,
    );
    expect(visibleRows(tree).map((r) => r.node.item.file_name)).toEqual([
      "A",
      "B",
      "note.md",
      "z.md",
    ]);
    expect(asked).toEqual([V, `${V}/A`, `${V}/A/B`]);
  });

  it("leaves the tree alone for a path outside the root, or one that only shares its prefix", async () => {
    const { list, asked } = lister(folders);
    let tree = nodesFromListing(await list(V));
    const cell = { get: () => tree, set: (t: TreeNode[]) => (tree = t) };
    await revealPath(cell, `${V}/`, "/elsewhere/A/x.md", list);
    await revealPath(cell, `${V}/`, "/vault2/A/x.md", list);
    expect(asked).toEqual([V]);
    expect(tree.every((n) => !n.expanded)).toBe(true);
  });

  it("shows a folder whose listing fails as empty", async () => {
    const { list } = lister({ [V]: [entry(`${V}/Gone`, true)] });
    let tree = nodesFromListing(await list(V));
    vi.spyOn(console, "error").mockImplementation(() => {});
    await revealPath(
      { get: () => tree, set: (t) => (tree = t) },
      V,
      `${V}/Gone/x.md`,
      list,
    );
    expect(tree[0]).toMatchObject({ expanded: true, children: [] });
  });
});
