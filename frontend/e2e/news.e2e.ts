import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, openApp, stillClock } from "./browser";

const browser = browserForFile();
const SITE = "https://quillory.example";

const NOTES = [
  "# リリースノート",
  "",
  "## 1.0.2",
  "",
  "- 新しい**機能** and `code`",
  "",
  "<script>window.__ran = 'script'</script>",
  "",
  '<img src="x.png" onerror="window.__ran = \'onerror\'">',
  "",
  "![a remote picture](https://elsewhere.example/p.png)",
  "",
  "[blog](https://quillory.example/blog) · [relative](/docs/plugins) · [bad](javascript:window.__ran='link')",
].join("\n");

const fake = <T>(page: Page, body: string) =>
  page.evaluate(
    `(() => { const f = window.__QUILLORY_FAKE__; ${body} })()`,
  ) as Promise<T>;
const openNews = (page: Page) =>
  page.evaluate(
    `import("/src/state/layout.ts").then((m) => m.useLayoutStore.getState().openDialog("news"))`,
  );
const shellOpens = (page: Page) =>
  fake<string[]>(
    page,
    `return f.calls.filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path);`,
  );

describe("release news, update check and usage ping", () => {
  it("shows the Japanese notes without running what is in them, and opens their links in the browser through the shell", async () => {
    const context = await browser().newContext({
      viewport: { width: 1200, height: 800 },
    });
    const page = await openApp(context, {
      globalSettings: JSON.stringify({ lang: "ja" }),
      http: {
        [`${SITE}/whats-new-ja.md`]: { body: NOTES },
        [`${SITE}/api/version`]: {
          status: 500,
          body: JSON.stringify({ version: "1.0.1" }),
        },
      },
    });
    await openNews(page);
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "リリースノート" }).waitFor();
    expect(await dialog.locator("h2").textContent()).toBe("1.0.2");
    expect(await dialog.locator("li strong").textContent()).toBe("機能");
    await dialog.getByRole("button", { name: "v1.0.1 available" }).waitFor();
    expect(
      await dialog.locator(".news-body img, .news-body script").count(),
    ).toBe(0);
    expect(await dialog.locator(".news-image-alt").textContent()).toBe(
      "a remote picture",
    );

    await dialog.getByRole("link", { name: "blog" }).click();
    await dialog.getByRole("link", { name: "relative" }).click();
    await dialog.getByRole("link", { name: "bad" }).click();
    await dialog.getByRole("button", { name: "v1.0.1 available" }).click();
    await expect
      .poll(() => shellOpens(page))
      .toEqual([`${SITE}/blog`, `${SITE}/docs/plugins`, `${SITE}/`]);
    expect(
      await page.evaluate(() => (window as { __ran?: string }).__ran),
    ).toBeUndefined();
    expect(page.url()).not.toContain("blog");

    const requests = await fake<string[]>(page, "return f.requests;");
    // (The development build mounts each effect twice, so each address may come twice.)
    expect([...new Set(requests.map((u) => u.split("?")[0]))].sort()).toEqual([
      `${SITE}/api/version`,
      `${SITE}/whats-new-ja.md`,
    ]);
    // The usage ping asks the same address ten seconds after the start: on a busy
    // machine it can come before the check.
    expect(requests.filter((u) => u.includes("/api/version"))).toContainEqual(
      expect.stringMatching(
        /\?v=1\.0\.2&os=[\w.-]+&lang=[\w.-]*&scr=\d+x\d+&src=check&uid=[0-9a-f-]{36}$/,
      ),
    );
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });

  it("shows the failure text, tries again in the background, and keeps the notes for the next opening", async () => {
    const context = await browser().newContext();
    await context.clock.install();
    const page = await openApp(context, { http: {} });
    await openNews(page);
    const dialog = page.getByRole("dialog");
    await dialog
      .getByText("Failed to load changelog. Please check your connection.")
      .waitFor();
    await fake(
      page,
      `f.http[${JSON.stringify(`${SITE}/whats-new.md`)}] = { body: "# Notes at last" };`,
    );
    await page.clock.runFor(5000);
    await dialog.getByRole("heading", { name: "Notes at last" }).waitFor();
    expect(
      await dialog.getByRole("button", { name: /available/ }).count(),
    ).toBe(0);
    await dialog.getByRole("button", { name: "OK" }).click();
    await fake(
      page,
      `f.http[${JSON.stringify(`${SITE}/whats-new.md`)}] = { status: 503 };`,
    );
    await openNews(page);
    await dialog.getByRole("heading", { name: "Notes at last" }).waitFor();
    await context.close();
  });

  it("sends nothing anywhere until the ping ten seconds after start, and then asks only the product site", async () => {
    const context = await browser().newContext();
    // The ten seconds are the ones the test runs, however long the page takes to start.
    await stillClock(context);
    const page = await openApp(context, {
      http: { [`${SITE}/api/version`]: { body: "{}" } },
    });
    const foreign: string[] = [];
    page.on("request", (r) => {
      if (!r.url().startsWith("http://127.0.0.1")) foreign.push(r.url());
    });
    await page.clock.runFor(9000);
    expect(await fake<string[]>(page, "return f.requests;")).toEqual([]);
    await page.clock.runFor(1500);
    await expect
      .poll(() => fake<string[]>(page, "return f.requests;"))
      .toEqual([
        expect.stringMatching(
          /^https:\/\/quillory\.example\/api\/version\?.*&src=ping&uid=/,
        ),
      ]);
    expect(foreign).toEqual([]);
    await context.close();
  });
});
