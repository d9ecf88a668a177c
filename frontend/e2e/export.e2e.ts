// The export and print dialog in the built page under the shell's policy: in
// desktop mode over the fake shell (fed the real converter's output for the
// note), and in web mode, where the browser gets the files.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import type { FakeOptions } from "../tests/fixtures/fake-ipc.js";
import {
  browserForFile,
  builtAppForFile,
  hasBuild,
  openApp,
  pauseClock,
  policyViolations,
  recordPolicyViolations,
} from "./browser";

const IPC_TOOL = fileURLToPath(
  new URL("../../build/backend/src/app/quillory-ipc", import.meta.url),
);
const DOCS = "/home/tester/Documents";
const VAULT = `${DOCS}/Quillory`;
const NOTE = [
  "# Plan",
  "",
  "See [[Other Note|the other note]].",
  "",
  "<script>window.__ran = 'script'</script>",
  "",
  '<img src="x.png" onerror="window.__ran = \'handler\'">',
  "",
].join("\n");

/** What the back-end's converter answers for a note (the command tool runs it without a window). */
function convertedByBackend(md: string): string {
  const home = mkdtempSync(join(tmpdir(), "quillory-export-"));
  try {
    const request = JSON.stringify({
      cmd: "publish_md_to_html",
      args: { md, opts: { wikilink_mode: "styled" } },
    });
    const run = spawnSync(IPC_TOOL, [], {
      input: `${request}\n`,
      env: { HOME: home, XDG_CONFIG_HOME: join(home, ".config") },
      encoding: "utf8",
    });
    const answer = run.stdout
      .split("\n")
      .find((line) => line.startsWith('{"ok"'));
    if (!answer)
      throw new Error(
        `the converter gave no answer: ${run.stdout} ${run.stderr}`,
      );
    return JSON.parse(answer).ok as string;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const ready = hasBuild() && existsSync(IPC_TOOL);
const browser = browserForFile();
const base = builtAppForFile();
const contexts: BrowserContext[] = [];

afterEach(async () => {
  for (const context of contexts.splice(0)) await context.close();
});

async function open(
  desktop?: FakeOptions,
  sampleEdits: Record<string, string> = {},
): Promise<Page> {
  const context = await browser().newContext({
    viewport: { width: 1100, height: 700 },
    acceptDownloads: true,
  });
  contexts.push(context);
  await recordPolicyViolations(context);
  // Edits of the sample vault live in the tab's session storage.
  await context.addInitScript({
    content: `for (const [path, text] of Object.entries(${JSON.stringify(sampleEdits)})) sessionStorage.setItem("mock:" + path, text);`,
  });
  return openApp(context, desktop, '[data-testid="main-area"]', base());
}

function desktopVault(extra: FakeOptions = {}): FakeOptions {
  return {
    files: { [`${VAULT}/Plan.md`]: NOTE },
    answers: { publish_md_to_html: convertedByBackend(NOTE) },
    ...extra,
  };
}

const fake = <T>(page: Page, body: string) =>
  page.evaluate(
    `(() => { const fake = window.__QUILLORY_FAKE__; ${body} })()`,
  ) as Promise<T>;
const disk = (page: Page, path: string) =>
  fake<string | undefined>(
    page,
    `return fake.files.get(${JSON.stringify(path)});`,
  );
const diskBytes = (page: Page, path: string) =>
  fake<string | undefined>(
    page,
    `const b = fake.binaries.get(${JSON.stringify(path)}); return b && new TextDecoder().decode(Uint8Array.from(b));`,
  );
const callsOf = (page: Page, cmd: string) =>
  fake<Array<Record<string, unknown>>>(
    page,
    `return fake.calls.filter((c) => c.cmd === ${JSON.stringify(cmd)}).map((c) => c.args);`,
  );
const toasts = (page: Page) =>
  page.locator(".Toastify__toast").allTextContents();

const NOTE_SHOWN =
  '[data-testid="editor-area"] .ProseMirror, [data-testid="editor-area"] textarea';

async function openExport(page: Page, note: string) {
  await page.getByRole("treeitem", { name: note }).click();
  await page.locator(NOTE_SHOWN).first().waitFor();
  await page.evaluate(() =>
    window.dispatchEvent(new Event("open-export-modal")),
  );
  await page.getByRole("dialog", { name: "Export and Print" }).waitFor();
}

/** The page holds the note's styled wikilink and nothing that runs. */
function expectSafeExport(html: string) {
  expect(html).toContain('<a href="#wikilink-other-note">the other note</a>');
  expect(html).not.toMatch(/onerror|__ran = 'script'<\/script>/);
}

describe.skipIf(!ready)("the export dialog in the desktop shell", () => {
  it("exports HTML to the chosen file with styled wikilinks and nothing that runs, and shows it on a click", async () => {
    const target = `${DOCS}/Exports/Plan.html`;
    const page = await open(desktopVault({ dialogAnswers: { save: target } }));
    await openExport(page, "Plan");
    expect(
      await page
        .locator('[data-format="print"]')
        .evaluate((el) => el === document.activeElement),
    ).toBe(true);
    await page.getByRole("button", { name: /Export as HTML/ }).click();
    await expect.poll(() => disk(page, target)).toBeTruthy();
    const html = (await disk(page, target)) as string;
    expectSafeExport(html);
    expect(html).not.toContain("<script");
    expect(html).toContain("<title>Plan</title>");
    expect(await callsOf(page, "plugin:dialog|save")).toEqual([
      {
        options: {
          title: "Export as HTML",
          defaultPath: `${DOCS}/Plan.html`,
          filters: [{ name: "HTML File", extensions: ["html"] }],
        },
      },
    ]);
    await page
      .locator(".Toastify__toast", { hasText: `Exported to ${target}` })
      .click();
    await expect
      .poll(() => callsOf(page, "plugin:opener|reveal_item_in_dir"))
      .toEqual([{ path: target }]);
    expect(
      await page.evaluate(
        () => (window as unknown as { __ran?: string }).__ran,
      ),
    ).toBeUndefined();
    expect(await policyViolations(page)).toEqual([]);
  });

  it("puts the note's pictures into the exported and printed page itself, found as the editor finds them", async () => {
    // Three pictures of the note garden/watering.md, each referred to as a note may.
    const png = (pixel: string) => [
      ...Buffer.from(
        `iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNg${pixel}AAAABJRU5ErkJggg==`,
        "base64",
      ),
    ];
    const pictures = [
      {
        ref: "img/leaf.png",
        file: "garden/img/leaf.png",
        bytes: png("YGD4DwABBAEAwS2OUA"),
      },
      {
        ref: "/_images/2026-01-02/0123456789ab.png",
        file: "_images/2026-01-02/0123456789ab.png",
        bytes: png("+P8PAAMBAQAYA8GtPw"),
      },
      {
        ref: "../sun%20rise.png",
        file: "sun rise.png",
        bytes: png("qP/DAAMNAQHv7PJHSQ"),
      },
    ];
    const note = `# Watering\n\n${pictures.map((p, i) => `![p${i}](${p.ref})`).join("\n\n")}\n\n![remote](https://example.com/x.png)\n`;
    const target = `${DOCS}/watering.html`;
    const page = await open({
      files: { [`${VAULT}/garden/watering.md`]: note },
      binaries: Object.fromEntries(
        pictures.map((p) => [`${VAULT}/${p.file}`, p.bytes]),
      ),
      answers: { publish_md_to_html: convertedByBackend(note) },
      dialogAnswers: { save: target },
    });
    await page.getByRole("treeitem", { name: "garden" }).click();
    await openExport(page, "watering");
    await page.getByRole("button", { name: /Export as HTML/ }).click();
    await expect.poll(() => disk(page, target)).toBeTruthy();
    await openExport(page, "watering");
    await page.getByRole("button", { name: /Print/ }).click();
    const printed = () =>
      fake<string[]>(
        page,
        `return fake.emitted.filter((e) => e.event === "quillory://print").map((e) => e.payload.html);`,
      );
    await expect.poll(async () => (await printed()).length).toBe(1);
    for (const html of [
      (await disk(page, target)) as string,
      ...(await printed()),
    ]) {
      const sources = [...html.matchAll(/<img[^>]* src="([^"]*)"/g)].map(
        (m) => m[1],
      );
      expect(sources).toEqual([
        ...pictures.map(
          (p) =>
            `data:image/png;base64,${Buffer.from(p.bytes).toString("base64")}`,
        ),
        "https://example.com/x.png",
      ]);
    }
    expect(await toasts(page)).toEqual([`Exported to ${target}`]);
  });

  it("exports DOC by keyboard, and a cancelled save dialog writes and says nothing", async () => {
    const page = await open(desktopVault());
    for (const answer of [null, `${DOCS}/Plan.doc`]) {
      await fake(page, `fake.dialogAnswers.save = ${JSON.stringify(answer)};`);
      await openExport(page, "Plan");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await page
        .getByRole("dialog", { name: "Export and Print" })
        .waitFor({ state: "detached" });
      await expect
        .poll(() => callsOf(page, "plugin:dialog|save").then((c) => c.length))
        .toBe(answer === null ? 1 : 2);
    }
    await expect.poll(() => diskBytes(page, `${DOCS}/Plan.doc`)).toBeTruthy();
    const doc = (await diskBytes(page, `${DOCS}/Plan.doc`)) as string;
    expect(
      doc.startsWith('<html xmlns:o="urn:schemas-microsoft-com:office:office"'),
    ).toBe(true);
    expectSafeExport(doc);
    expect((await callsOf(page, "plugin:dialog|save"))[0]).toMatchObject({
      options: {
        title: "Export as DOC",
        filters: [{ name: "Word Document", extensions: ["doc"] }],
      },
    });
    expect(await callsOf(page, "plugin:fs|write_file")).toHaveLength(1);
    await expect
      .poll(() => toasts(page))
      .toEqual([`Exported to ${DOCS}/Plan.doc`]);
    expect(await policyViolations(page)).toEqual([]);
  });

  it("exports what was typed a moment ago, before the editor reported it", async () => {
    const target = `${DOCS}/Plan.html`;
    const page = await open({
      files: { [`${VAULT}/Plan.md`]: "# Plan\n" },
      dialogAnswers: { save: target },
    });
    await page.getByRole("treeitem", { name: "Plan" }).click();
    const editor = page.locator('[data-testid="editor-area"] .ProseMirror');
    await editor.waitFor();
    // Timers stand still from here: no debounce of the editor or the save queue runs by itself.
    await page.clock.install();
    await pauseClock(page);
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" and the last words");
    await page.evaluate(() =>
      window.dispatchEvent(new Event("open-export-modal")),
    );
    await page.getByRole("button", { name: /Export as HTML/ }).click();
    await page.clock.runFor(1000);
    await expect
      .poll(() => disk(page, target))
      .toContain("Plan and the last words");
  });

  it("prints the page through the window's print dialog without leaving it in Documents, says why when printing fails, and reports a failed conversion", async () => {
    const page = await open(desktopVault());
    await openExport(page, "Plan");
    await page.getByRole("button", { name: /Print/ }).click();
    const asked = () =>
      fake<{ html: string }[]>(
        page,
        `return fake.emitted.filter((e) => e.event === "quillory://print").map((e) => e.payload);`,
      );
    await expect.poll(async () => (await asked()).length).toBe(1);
    const [{ html: printed }] = await asked();
    expectSafeExport(printed);
    expect(printed).toContain("<title>Plan.md</title>");
    expect(printed).not.toContain("<script");
    expect(
      await fake<string[]>(
        page,
        `return [...fake.files.keys()].filter((p) => p.startsWith(${JSON.stringify(DOCS)}) && !p.startsWith(${JSON.stringify(`${VAULT}/`)}));`,
      ),
    ).toEqual([]);
    expect(await callsOf(page, "plugin:opener|open_path")).toEqual([]);
    expect(await toasts(page)).toEqual([]);

    await fake(
      page,
      `fake.printOutcome = "failed"; fake.printMessage = "no printer";`,
    );
    await openExport(page, "Plan");
    await page.getByRole("button", { name: /Print/ }).click();
    await expect.poll(async () => (await asked()).length).toBe(2);
    await expect
      .poll(() => toasts(page))
      .toEqual(["Could not print: no printer"]);

    await fake(
      page,
      `delete fake.answers.publish_md_to_html; fake.fail.publish_md_to_html = "invalid args \`md\` for command \`publish_md_to_html\`";`,
    );
    await openExport(page, "Plan");
    await page.getByRole("button", { name: /Export as HTML/ }).click();
    await expect
      .poll(() => toasts(page))
      .toContain(
        "Export failed: invalid args `md` for command `publish_md_to_html`",
      );
    expect(await callsOf(page, "plugin:dialog|save")).toEqual([]);

    await openExport(page, "Plan");
    await page.keyboard.press("Escape");
    await page
      .getByRole("dialog", { name: "Export and Print" })
      .waitFor({ state: "detached" });
    expect(await policyViolations(page)).toEqual([]);
  });
});

describe.skipIf(!hasBuild())("the export dialog in a plain browser", () => {
  it("downloads HTML and DOC under the note's base name and prints from a new tab", async () => {
    const page = await open(undefined, { "/mock/Todo.md": NOTE });
    await openExport(page, "Todo");

    const [html] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: /Export as HTML/ }).click(),
    ]);
    expect(html.suggestedFilename()).toBe("Todo.html");
    const page1 = readFileSync((await html.path()) as string, "utf8");
    expectSafeExport(page1);
    expect(page1).not.toContain("<script");

    await page.evaluate(() =>
      window.dispatchEvent(new Event("open-export-modal")),
    );
    const [doc] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: /Export as DOC/ }).click(),
    ]);
    expect(doc.suggestedFilename()).toBe("Todo.doc");

    await page.evaluate(() =>
      window.dispatchEvent(new Event("open-export-modal")),
    );
    const [popup] = await Promise.all([
      page.context().waitForEvent("page"),
      page.getByRole("button", { name: /Print/ }).click(),
    ]);
    await popup.waitForLoadState();
    expect(await popup.title()).toBe("Todo.md");
    expect(
      await popup.locator('a[href="#wikilink-other-note"]').textContent(),
    ).toBe("the other note");
    expect(await popup.locator("script, img[onerror]").count()).toBe(0);
    expect(await policyViolations(popup)).toEqual([]);
    // Outside the shell the page asks the product site itself (the update check);
    // the shell's policy is the window's, where the HTTP plug-in asks instead.
    const own = (await policyViolations(page)).filter(
      (v) => !v.startsWith("connect-src https://quillory.example/"),
    );
    expect(own).toEqual([]);
  });
});
