import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { answered, launchBrowser, nothingHappensFor } from "./browser";
import {
  caretAtEnd,
  flushed,
  lastSaved,
  mount,
  openEditorPage,
  type EditorTab,
} from "./editor-helpers";

const VAULT = "/home/tester/Documents/Quillory";
const NOTE = `${VAULT}/notes/Pictures.md`;
// A 1x1 PNG.
const PNG = [
  ...Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==",
    "base64",
  ),
];

let browser: Browser;
const tabs = new Map<string, EditorTab>();

beforeAll(async () => {
  browser = await launchBrowser();
  for (const backend of ["filesystem", "libsql"] as const) {
    const tab = await openEditorPage(browser, {
      backend,
      files: { [NOTE]: "" },
      remote: {
        "https://remote.example/pic.png": { bytes: PNG, mime: "image/png" },
      },
    });
    await tab.page.evaluate(
      ([v, b, n]) => window.editorPage.setVault(v, b as "libsql", n),
      [VAULT, backend, NOTE],
    );
    tabs.set(backend, tab);
  }
});

afterAll(async () => {
  for (const tab of tabs.values()) await tab.close();
  await browser?.close();
});

/** The page of a vault kind, with its calls, stored pictures and extra notes forgotten. */
async function vaultPage(
  backend: "filesystem" | "libsql",
  files: Record<string, string> = {},
) {
  const tab = tabs.get(backend)!;
  await tab.page.evaluate(
    ([note, extra]) => {
      const fake = window.__QUILLORY_FAKE__;
      fake.calls.length = 0;
      fake.blobs.clear();
      fake.binaries.clear();
      fake.metadata.clear();
      for (const p of [...fake.files.keys()])
        if (p !== note) fake.files.delete(p);
      for (const [p, t] of Object.entries(extra as Record<string, string>))
        fake.files.set(p, t);
      for (const t of document.querySelectorAll(".Toastify__toast")) t.remove();
    },
    [NOTE, files] as const,
  );
  return { page: tab.page };
}

/** Pastes files of the given sizes and types into the editor, as the clipboard would. */
async function paste(
  page: Page,
  files: { size?: number; bytes?: number[]; type: string }[],
) {
  await page.locator(".ProseMirror").evaluate((el, list) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const body = f.bytes
        ? new Uint8Array(f.bytes)
        : new Uint8Array(f.size ?? 0);
      dt.items.add(new File([body], "pasted", { type: f.type }));
    }
    (el as HTMLElement).focus();
    el.dispatchEvent(
      new ClipboardEvent("paste", {
        clipboardData: dt,
        bubbles: true,
        cancelable: true,
      }),
    );
  }, files);
}

const calls = (page: Page, cmd: string) =>
  page.evaluate(
    (c) =>
      window.__QUILLORY_FAKE__.calls
        .filter((x) => x.cmd === c)
        .map((x) => x.args),
    cmd,
  );

const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

describe("pasting pictures", () => {
  it("stores a pasted PNG as a blob in a database vault and shows it through qly-img", async () => {
    const { page } = await vaultPage("libsql");
    await mount(page, "");
    await paste(page, [{ bytes: PNG, type: "image/png" }]);
    await expect.poll(() => calls(page, "write_image_blob")).toHaveLength(1);
    const [blob] = await calls(page, "write_image_blob");
    expect(blob.hash).toMatch(/^[0-9a-f]{12}$/);
    expect(blob.filePath).toBe(`${VAULT}/_images/${today()}/${blob.hash}.png`);
    expect(blob.bytes).toEqual(PNG);
    const img = page.locator(".quillory-image img");
    expect(await img.getAttribute("src")).toBe(
      `qly-img://localhost/_images/${today()}/${blob.hash}.png`,
    );
    expect(await lastSaved(page)).toBe(
      `![](/_images/${today()}/${blob.hash}.png)\n`,
    );
  });

  it("writes the file once in a folder vault and shows it through the asset protocol", async () => {
    const { page } = await vaultPage("filesystem");
    await mount(page, "");
    await paste(page, [{ bytes: PNG, type: "IMAGE/PNG" }]);
    await expect
      .poll(() => calls(page, "plugin:fs|write_file"))
      .toHaveLength(1);
    const [write] = await calls(page, "plugin:fs|write_file");
    const path = String(write.path);
    expect(path).toMatch(
      new RegExp(`^${VAULT}/_images/${today()}/[0-9a-f]{12}\\.png$`),
    );
    expect(await page.locator(".quillory-image img").getAttribute("src")).toBe(
      `asset://localhost/${encodeURIComponent(path)}`,
    );
    await paste(page, [{ bytes: PNG, type: "image/png" }]);
    await expect.poll(() => page.locator(".quillory-image").count()).toBe(2);
    expect(await calls(page, "plugin:fs|write_file")).toHaveLength(1);
  });

  it("refuses a picture one byte over 25 MB and a TIFF with the right messages", async () => {
    const { page } = await vaultPage("libsql");
    await mount(page, "");
    await paste(page, [
      { size: 26214401, type: "image/png" },
      { size: 10, type: "image/tiff" },
    ]);
    const toasts = page.locator(".Toastify__toast");
    await expect
      .poll(() => toasts.allTextContents())
      .toEqual(
        expect.arrayContaining([
          "Image is too large (25 MB). Maximum allowed is 25 MB.",
          "Unsupported image type. Use PNG, JPEG, GIF, WebP, SVG, or BMP.",
        ]),
      );
    expect(await calls(page, "write_image_blob")).toEqual([]);
    expect(await flushed(page)).toEqual([]);
  });
});

describe("dropping files", () => {
  it("puts a dropped picture at the drop point and refuses a file that is not a picture by its name", async () => {
    const { page } = await vaultPage("libsql");
    await mount(page, "first line\n\nsecond line\n");
    await page.locator(".ProseMirror").evaluate((el, png) => {
      const p = [...el.querySelectorAll("p")].find(
        (e) => e.textContent === "second line",
      )!;
      const range = document.createRange();
      range.selectNodeContents(p);
      const at = range.getBoundingClientRect();
      const dt = new DataTransfer();
      dt.items.add(
        new File(["not a picture"], "notes.txt", { type: "text/plain" }),
      );
      dt.items.add(
        new File([new Uint8Array(png)], "dot.png", { type: "image/png" }),
      );
      const init = {
        dataTransfer: dt,
        clientX: at.right + 3,
        clientY: at.top + at.height / 2,
        bubbles: true,
        cancelable: true,
      };
      p.dispatchEvent(new DragEvent("drop", init));
    }, PNG);
    await expect.poll(() => calls(page, "write_image_blob")).toHaveLength(1);
    const [blob] = await calls(page, "write_image_blob");
    expect(await page.locator(".Toastify__toast").allTextContents()).toEqual([
      "notes.txt is not a picture. Only PNG, JPEG, GIF, WebP, SVG and BMP pictures can be dropped into a note.",
    ]);
    expect(await lastSaved(page)).toBe(
      `first line\n\nsecond line![](/_images/${today()}/${blob.hash}.png)\n`,
    );
  });
});

describe("pictures in a note", () => {
  it("loads a picture from the web only after a click, through the back-end", async () => {
    const { page } = await vaultPage("libsql");
    const requests: string[] = [];
    page.on("request", (r) => requests.push(r.url()));
    await mount(page, "![remote](https://remote.example/pic.png)\n");
    const load = page.locator(".quillory-image__load-btn");
    expect(await load.textContent()).toBe("Load image");
    await nothingHappensFor(page, 100);
    expect(requests.filter((u) => u.includes("remote.example"))).toEqual([]);
    expect(await calls(page, "fetch_image_bytes")).toEqual([]);

    await load.click();
    await expect
      .poll(() => page.locator(".quillory-image img").getAttribute("src"))
      .toMatch(/^blob:/);
    expect(await calls(page, "fetch_image_bytes")).toEqual([
      { url: "https://remote.example/pic.png" },
    ]);
    expect(requests.filter((u) => u.includes("remote.example"))).toEqual([]);
    expect(await flushed(page)).toEqual([]);
  });

  it("sets the width with the handle, clears it with a double-click, and keeps the node's reference", async () => {
    const { page } = await vaultPage("libsql");
    await mount(page, "![pic](/_images/2025-01-31/3fa4c2b9d0e1.png)\n");
    const image = page.locator(".quillory-image");
    await page.locator(".quillory-image img").evaluate((img) => {
      (img as HTMLImageElement).style.width = "200px";
    });
    await image.hover();
    const handle = page.locator(".quillory-image__resize-handle");
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + 6, box.y + 6);
    await page.mouse.down();
    await page.mouse.move(box.x + 106, box.y + 6, { steps: 4 });
    await page.mouse.up();
    expect(await lastSaved(page)).toBe(
      '<img src="/_images/2025-01-31/3fa4c2b9d0e1.png" alt="pic" width="300" />\n',
    );
    await image.hover();
    await handle.dblclick();
    expect(await lastSaved(page)).toBe(
      "![pic](/_images/2025-01-31/3fa4c2b9d0e1.png)\n",
    );
  });

  it("deletes the stored picture, unless another note still shows it", async () => {
    const ref = "/_images/2025-01-31/3fa4c2b9d0e1.png";
    const { page } = await vaultPage("filesystem", {
      [`${VAULT}/Other.md`]: `see ![x](${ref})`,
    });
    await page.evaluate(
      ([p]) => window.__QUILLORY_FAKE__.binaries.set(p, [1, 2, 3]),
      [`${VAULT}${ref}`],
    );
    await mount(page, `![pic](${ref})\n`);
    await page.locator(".quillory-image").hover();
    await page.locator(".quillory-image__delete-btn").click();
    await page.locator(".dialog-btn-danger").click();
    await expect.poll(() => page.locator(".quillory-image").count()).toBe(0);
    expect(await calls(page, "delete_file")).toEqual([]);

    await page.evaluate(
      ([p]) => window.__QUILLORY_FAKE__.files.delete(p),
      [`${VAULT}/Other.md`],
    );
    await mount(page, `![pic](${ref})\n`);
    await page.locator(".quillory-image").hover();
    await page.locator(".quillory-image__delete-btn").click();
    await page.locator(".dialog-btn-danger").click();
    await expect.poll(() => page.locator(".quillory-image").count()).toBe(0);
    expect(await calls(page, "delete_file")).toEqual([
      { filePath: `${VAULT}${ref}` },
    ]);
    expect(await lastSaved(page)).toBe("\n");
  });

  it("saves a description in the preview as the picture's alternative text", async () => {
    const ref = "/_images/2025-01-31/3fa4c2b9d0e1.png";
    const { page } = await vaultPage("libsql");
    await mount(page, `![](${ref})\n`);
    await page.locator(".quillory-image").hover();
    await page.locator(".quillory-image__preview-btn").click();
    const field = page.locator("#quillory-image-description");
    await field.fill("A red dot");
    await field.press("Enter");
    await expect
      .poll(() => page.locator(".quillory-image__caption").textContent())
      .toBe("A red dot");
    expect(await calls(page, "set_file_metadata")).toEqual([
      { filePath: `${VAULT}${ref}`, description: "A red dot", summary: null },
    ]);
    expect(await lastSaved(page)).toBe(`![A red dot](${ref})\n`);
  });
});

describe("a picture copied in another program", () => {
  it("is asked for once per paste, given up after 5 s with a message, and never put in when its answer comes later", async () => {
    const { page } = await vaultPage("filesystem");
    await mount(page, "# Pictures\n\nText\n");
    await caretAtEnd(page, "p");
    // The window's paste of a copied picture carries no data: the shell is asked.
    const pasteFromOutside = () =>
      page.evaluate(() =>
        document.querySelector(".ProseMirror")!.dispatchEvent(
          new ClipboardEvent("paste", {
            clipboardData: new DataTransfer(),
            bubbles: true,
            cancelable: true,
          }),
        ),
      );
    await page.evaluate((bytes) => {
      const fake = window.__QUILLORY_FAKE__;
      fake.clipboardPicture = { mime: "image/png", size: bytes.length, bytes };
      fake.delay["plugin:clipboard-manager|read_image"] = 6500;
    }, PNG);
    await pasteFromOutside();
    await page.locator(".ProseMirror .picture-placeholder").waitFor();
    await page
      .locator(".Toastify__toast", {
        hasText:
          "The clipboard did not hand over its picture within 5 seconds.",
      })
      .waitFor();
    await page
      .locator(".ProseMirror .picture-placeholder")
      .waitFor({ state: "detached" });

    await page.evaluate(() => {
      window.__QUILLORY_FAKE__.delay["plugin:clipboard-manager|read_image"] = 0;
    });
    await pasteFromOutside();
    await expect
      .poll(() => page.locator(".ProseMirror .quillory-image").count())
      .toBe(1);
    // The first answer arrives after the second paste's: it stays out.
    await answered(page, "plugin:clipboard-manager|read_image");
    expect(await page.locator(".ProseMirror .quillory-image").count()).toBe(1);
    expect(
      (await page.evaluate(() => window.__QUILLORY_FAKE__.calls)).filter(
        (c) => c.cmd === "plugin:clipboard-manager|read_image",
      ),
    ).toHaveLength(2);
  });
});
