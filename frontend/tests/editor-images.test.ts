import { afterEach, describe, expect, it } from "vitest";
import { setCurrentVault } from "../src/bridge/vault";
import { imageHtml, readImgElement } from "../src/editor/images/imageNode";
import {
  formatSize,
  imageBlobHash,
  imageDisplayUrl,
  imageFilePath,
} from "../src/editor/images/imageStore";
import { imagePathOf, relativeReference } from "../src/editor/images/moveImage";
import { useAppStore } from "../src/state/store";

// The note a reference is read from is the one given, whatever tab the window shows.
function inVault(vault: string, backend: "filesystem" | "libsql") {
  setCurrentVault(vault);
  const s = useAppStore.getState();
  s.setStorageBackend(backend);
  s.closeAllTabs();
  s.openTab({
    file_path: `${vault}/elsewhere/other.md`,
    file_name: "other.md",
  });
}

afterEach(() => {
  setCurrentVault("");
  useAppStore.getState().closeAllTabs();
});

describe("display addresses of image references", () => {
  it.each([
    [
      "a pasted image in a database vault",
      "libsql",
      "/v/n.md",
      "/_images/2025-01-31/3fa4c2b9d0e1.png",
      "qly-img://localhost/_images/2025-01-31/3fa4c2b9d0e1.png",
    ],
    [
      "a relative reference in a folder of a database vault",
      "libsql",
      "/v/notes/n.md",
      "img/a b.png",
      "qly-img://localhost/notes/img/a%20b.png",
    ],
    [
      "the same in a folder vault",
      "filesystem",
      "/v/notes/n.md",
      "img/a b.png",
      `asset://localhost/${encodeURIComponent("/v/notes/img/a b.png")}`,
    ],
    [
      "a reference above the root stays in the vault",
      "libsql",
      "/v/n.md",
      "../x.png",
      "qly-img://localhost/x.png",
    ],
    [
      "a note whose folder only starts like the vault",
      "libsql",
      "/v2/n.md",
      "x.png",
      "qly-img://localhost/v2/x.png",
    ],
    [
      "web addresses pass",
      "libsql",
      "/v/n.md",
      " https://e.example/a.png ",
      "https://e.example/a.png",
    ],
    [
      "data addresses pass",
      "filesystem",
      "/v/n.md",
      "data:image/png;base64,AA",
      "data:image/png;base64,AA",
    ],
  ] as const)("%s", (_name, backend, note, ref, url) => {
    inVault("/v", backend);
    expect(imageDisplayUrl(ref, note)).toBe(url);
  });

  it("gives no file path without a vault or for a reference with ..", () => {
    inVault("/v", "libsql");
    const note = "/v/notes/n.md";
    expect(imageFilePath("img/a.png", note)).toBe("/v/notes/img/a.png");
    expect(imageFilePath("/_images/x.png", note)).toBe("/v/_images/x.png");
    expect(imageFilePath("../x.png", note)).toBeNull();
    setCurrentVault("");
    expect(imageFilePath("img/a.png", note)).toBeNull();
  });
});

describe("image names and sizes", () => {
  it.each([
    ["_images/2025-01-31/3fa4c2b9d0e1.png", "3fa4c2b9d0e1"],
    ["3FA4C2B9D0.jpg", "3fa4c2b9d0"],
    ["short123.png", null],
    ["abcdefabcdefabcdefabcdefabcdefabc.png", null],
    [".3fa4c2b9d0e1", null],
  ])("blob hash of %s", (path, hash) => {
    expect(imageBlobHash(path)).toBe(hash);
  });

  it.each([
    [26214400, "25 MB"],
    [26214401, "25 MB"],
    [2048, "2 KB"],
    [1023, "1023 B"],
    [undefined, "?"],
  ])("%s bytes read as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("the HTML form of a resized image", () => {
  it("writes and reads back escaped attributes", () => {
    const attrs = {
      src: "a&b.png",
      alt: 'say "hi" <now>',
      title: "T & T",
      width: 300,
    };
    const html = imageHtml(attrs);
    expect(html).toBe(
      '<img src="a&amp;b.png" alt="say &quot;hi&quot; &lt;now&gt;" title="T &amp; T" width="300" />',
    );
    expect(readImgElement(html)).toEqual(attrs);
  });

  it.each([
    [
      "<img src='x.png' WIDTH=120px>",
      { src: "x.png", alt: "", title: "", width: 120 },
    ],
    [
      '<img src="x.png" width="0">',
      { src: "x.png", alt: "", title: "", width: null },
    ],
    ['<img alt="no source">', null],
    ['<img src="x.png"> and text', null],
  ])("%s", (html, attrs) => {
    expect(readImgElement(html)).toEqual(attrs);
  });
});

describe("moving an image", () => {
  it.each([
    ["/_images/d/a.png", "/v/notes", "/v/_images/d/a.png"],
    ["./img/a%20b.png", "/v/notes", "/v/notes/img/a b.png"],
    ["..//img/../a.png", "/v/notes/sub", "/v/notes/a.png"],
    ["C:/pics/a.png", "/v/notes", "C:/pics/a.png"],
  ])("%s from %s is %s", (src, noteDir, path) => {
    expect(imagePathOf(src, noteDir, "/v")).toBe(path);
  });

  it.each([
    ["/v/notes", "/v/notes/a.png", "a.png"],
    ["/v/notes/sub", "/v/_images/a.png", "../../_images/a.png"],
    ["C:/v/notes", "D:/x/a.png", "D:/x/a.png"],
  ])("reference from %s to %s is %s", (from, target, ref) => {
    expect(relativeReference(from, target)).toBe(ref);
  });
});
