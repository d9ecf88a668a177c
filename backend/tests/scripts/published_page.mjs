// Drives a published page in Chromium; exits non-zero naming the first failed check.
// Usage: node published_page.mjs <playwright-core index.mjs> <page.html> <deadline ms>
// (the deadline bounds every wait for what the page should come to show).
const [playwright, pagePath, deadline] = process.argv.slice(2);
const waitMs = Number(deadline);
const { chromium } = await import(playwright);

// The body fades between palettes, so its colour is awaited rather than read once
// (generously: a loaded machine runs the fade late).
async function settles(page, colour) {
  try {
    await page.waitForFunction((c) => getComputedStyle(document.body).backgroundColor === c, colour,
                               { timeout: waitMs });
    return true;
  } catch {
    return false;
  }
}

function check(ok, what) {
  if (!ok) {
    console.error(`published page: ${what}`);
    process.exitCode = 1;
  }
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  // Served from a web origin of its own: Chromium keeps storage for file pages
  // unreliably across a reload, and a site is served from the web anyway.
  const url = "http://published.test/page.html";
  const serve = (context) => context.route(url, (route) => route.fulfill({ path: pagePath, contentType: "text/html" }));
  const state = (page) =>
    page.evaluate(() => {
      const shown = [...document.querySelectorAll(".theme-toggle svg")]
        .filter((svg) => getComputedStyle(svg).display !== "none")
        .map((svg) => svg.getAttribute("class"));
      return {
        theme: document.documentElement.getAttribute("data-theme"),
        stored: localStorage.getItem("quillory-published-theme"),
        shown,
        bg: getComputedStyle(document.body).backgroundColor,
        pre: getComputedStyle(document.querySelector("pre")).backgroundColor,
      };
    });

  const light = await browser.newContext({ colorScheme: "light" });
  light.setDefaultTimeout(waitMs);
  await serve(light);
  const page = await light.newPage();
  await page.goto(url);
  let s = await state(page);
  check(s.theme === "auto" && s.stored === null, `first theme ${JSON.stringify(s)}`);
  check(s.shown.join() === "ti-auto", `icons at first: ${s.shown}`);
  check(s.bg === "rgb(255, 255, 255)", `light system, auto: ${s.bg}`);
  check(s.pre === "rgb(13, 17, 23)", `code block in the light palette: ${s.pre}`);
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await page.click(".theme-toggle");
    s = await state(page);
    seen.push(`${s.theme}/${s.stored}/${s.shown.join()}`);
    if (s.theme === "dark") check(await settles(page, "rgb(11, 11, 18)"), "dark does not beat a light system");
  }
  check(seen.join(" ") === "light/light/ti-sun dark/dark/ti-moon auto/auto/ti-auto",
        `toggle cycle: ${seen.join(" ")}`);
  await page.click(".theme-toggle");
  s = await state(page);
  check(s.theme === "light" && s.stored === "light", `the fourth click does not choose light: ${s.theme}`);
  await page.reload();
  s = await state(page);
  check(s.theme === "light", `the choice does not survive a reload: ${s.theme}`);

  const dark = await browser.newContext({ colorScheme: "dark" });
  dark.setDefaultTimeout(waitMs);
  await serve(dark);
  const darkPage = await dark.newPage();
  await darkPage.goto(url);
  check(await settles(darkPage, "rgb(11, 11, 18)"), "auto does not follow a dark system");
  await darkPage.evaluate(() => localStorage.setItem("quillory-published-theme", "light"));
  await darkPage.reload();
  check(await settles(darkPage, "rgb(255, 255, 255)"), "light does not beat a dark system");

  // The copy button hands the code to the clipboard and says so for a moment.
  // Every label the button shows is noted, so the moment is seen however late the
  // test looks.
  await page.evaluate(() => {
    window.__copied = null;
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: (t) => ((window.__copied = t), Promise.resolve()) },
    });
    const button = document.querySelector("button.copy-code");
    window.__labels = [];
    new MutationObserver(() => window.__labels.push(button.textContent)).observe(button, {
      childList: true, characterData: true, subtree: true,
    });
  });
  await page.hover(".codewrap");
  await page.click("button.copy-code");
  const copied = await page.evaluate(() => window.__copied);
  check(copied === "const x = 1;\n" || copied === "const x = 1;", `copied ${JSON.stringify(copied)}`);
  check(await page.waitForFunction(() => window.__labels.includes("Copied!"), null,
                                   { timeout: waitMs }).then(() => true, () => false),
        "no Copied! label");
} finally {
  await browser.close();
}
