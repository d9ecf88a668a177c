// Publishing from the window, as a plug-in's author meets it: a user plug-in
// (fixtures/site-publisher) installed from a ZIP through the plug-in manager, then
// driven from the keyboard, publishes notes of the vault as a static site through
// the back-end's publisher, asks the user for the site's folder in the native
// dialog, and logs what it did to the application's log. The back-end alone
// decides where a site may go.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  existsSync,
  readFileSync,
  readdirSync,
  statSync,
  mkdirSync,
} from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import {
  Key,
  TREE_ROW,
  blindPluginFilter,
  sharedApp,
  waitUntil,
  writeZip,
  type DesktopApp,
} from "./app";
import { KEYSYM } from "./x11";

const fixture = (name: string) =>
  readFileSync(
    fileURLToPath(new URL(`fixtures/site-publisher/${name}`, import.meta.url)),
    "utf8",
  );
const MANIFEST = fixture("manifest.json");
const MAIN = fixture("main.js");

// A 1x1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==",
  "base64",
);
// The publisher names a picture by its content.
const PICTURE = `${createHash("sha256").update(PNG).digest("hex").slice(0, 16)}.png`;

const note = (date: string, tags: string, body: string) =>
  `---\ndate: ${date}\ntags: [${tags}]\n---\n${body}`;

const desktop = sharedApp({
  vault: {
    "Plan.md": "# Plan\n",
    "Garden/Tomatoes.md": note(
      "2024-06-01",
      "garden, summer",
      "# Tomatoes\n\nGrown beside the [[Basil]].\n\n![A tomato](tomato.png)\n",
    ),
    "Garden/tomato.png": PNG,
    "Garden/Basil.md": note(
      "2024-05-01",
      "garden, herbs",
      "# Basil\n\nBest beside [[Tomatoes]].\n",
    ),
    "Garden/Compost.md": note(
      "2024-04-01",
      "garden",
      "# Compost\n\nFeeds [[Tomatoes]] and [[Basil]].\n",
    ),
  },
  files: { ".config/autostart/keep.desktop": "[Desktop Entry]\n" },
  prepare: (home) => {
    mkdirSync(home.path("Sites/garden"), { recursive: true });
  },
});

/** What one run of the plug-in logged: its name, whether it failed, and its value. */
interface Outcome {
  what: string;
  failed: boolean;
  value: string;
}

// The `n`th run of the plug-in, as its log line in the application's log says.
function outcome(app: DesktopApp, n: number): Promise<Outcome> {
  const line = new RegExp(
    `\\[webview\\] \\[plugin:site-publisher\\] #${n} ([a-z ]+?) (→|failed:) (.*)$`,
    "m",
  );
  return waitUntil(() => {
    const found = line.exec(app.log());
    return (
      found && { what: found[1], failed: found[2] !== "→", value: found[3] }
    );
  }, `run #${n} of the site publisher in the application's log`);
}

async function succeeded<T>(
  app: DesktopApp,
  n: number,
  what: string,
): Promise<T> {
  const got = await outcome(app, n);
  expect({ what: got.what, failed: got.failed }, got.value).toEqual({
    what,
    failed: false,
  });
  return JSON.parse(got.value) as T;
}

// Runs a command of the palette from the keyboard of the window: Ctrl+P, its label
// typed, Enter.
async function palette(app: DesktopApp, label: string): Promise<void> {
  await app.keyOnWindow("p".charCodeAt(0), true);
  await waitUntil(
    () =>
      app.run<boolean>(
        "return document.activeElement?.getAttribute('role') === 'combobox';",
      ),
    "the quick switcher's field to take the keys",
  );
  await app.keys(label);
  await waitUntil(
    () =>
      app.run<boolean>(
        `const option = document.querySelector('[role="option"][aria-selected="true"]');
        return document.activeElement.value === arguments[0] && !!option && option.textContent.includes(arguments[0]);`,
        label,
      ),
    `"${label}" to be the quick switcher's choice`,
  );
  await app.keyOnWindow(KEYSYM.Return);
  await app.waitForGone('[role="combobox"]');
}

async function openNote(app: DesktopApp, name: string): Promise<void> {
  if (!(await app.query(TREE_ROW, name)))
    await app.click(TREE_ROW, { text: "Garden" });
  await app.click(TREE_ROW, { text: name });
  await app.find(".tab-item-active", { text: name });
}

async function publishFolder(app: DesktopApp): Promise<void> {
  await app.focus(TREE_ROW, "Garden");
  await app.press(Key.Shift, Key.F10);
  await app.click('[role="menu"] [role="menuitem"]', {
    text: "Publish folder as site",
  });
}

// The application's own folders in the home and the vault's own folder (plug-ins,
// settings, publish manifests); everything else is the user's.
const NOT_OURS = [
  ".config",
  ".cache",
  ".local",
  "tmp",
  "runtime",
  "Documents/Quillory/.quillory",
];

/** Every file below `root` outside `skip` (relative paths), with its size and time. */
function filesBelow(root: string, skip: string[]): Map<string, string> {
  const files = new Map<string, string>();
  for (const entry of readdirSync(root, {
    recursive: true,
    withFileTypes: true,
  })) {
    if (!entry.isFile() && !entry.isSymbolicLink()) continue;
    const path = relative(root, join(entry.parentPath, entry.name));
    if (skip.some((s) => path === s || path.startsWith(`${s}/`))) continue;
    const st = statSync(join(root, path), { throwIfNoEntry: false });
    files.set(path, st ? `${st.size} ${st.mtimeMs}` : "gone");
  }
  return files;
}

/** What a site's index links to, its feed's item titles and its sitemap's addresses, each file parsed. */
function site(dest: string): {
  index: string[];
  feed: string[];
  sitemap: string[];
} {
  const parsed = execFileSync(
    "python3",
    [
      "-c",
      `import html.parser, json, sys, xml.etree.ElementTree as ET
def local(e):
    return e.tag.rsplit("}", 1)[-1]
def texts(path, parent, child):
    root = ET.parse(path).getroot()
    return [c.text or "" for e in root.iter() if local(e) == parent for c in e if local(c) == child]
class Links(html.parser.HTMLParser):
    hrefs = []
    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.hrefs.append(dict(attrs).get("href", ""))
links = Links()
links.feed(open(sys.argv[1] + "/index.html", encoding="utf-8").read())
links.close()
print(json.dumps({
    "index": links.hrefs,
    "feed": texts(sys.argv[1] + "/feed.xml", "item", "title"),
    "sitemap": texts(sys.argv[1] + "/sitemap.xml", "url", "loc"),
}))`,
      dest,
    ],
    { encoding: "utf8" },
  );
  return JSON.parse(parsed);
}

const read = (path: string) => readFileSync(path, "utf8");
const slugsOf = (list: { slug: string }[]) => list.map((p) => p.slug).sort();

interface Status {
  status: { authenticated: boolean; account_summary: string };
  published: { slug: string; url: string }[];
}

it("lets a user plug-in installed from a ZIP publish notes, a folder and again in a folder the user picks, and unpublish, the site checked on disk", async () => {
  const { app } = desktop;
  const home = app.home;
  const first = home.path("Documents/blog");
  const picked = home.path("Sites/garden");
  await app.find(TREE_ROW, { text: "Garden" });

  // Installed from a ZIP through the manager, its file answered in the native dialog.
  const archive = home.path("site-publisher.zip");
  writeZip(archive, { "manifest.json": MANIFEST, "main.js": MAIN });
  await palette(app, "Manage Plugins");
  await app.click('[role="dialog"] button', { text: "Install from zip file" });
  await app.answerFileDialog("Open", archive, "open");
  await app.find('[role="dialog"] [role="status"]', {
    text: "Installed Site Publisher v1.0.0.",
  });
  await app.press(Key.Escape);
  await app.find('[data-testid="status-bar"]', { text: "Site: ready" });
  const sha = createHash("sha256").update(MAIN).digest("hex");
  await expect
    .poll(
      () =>
        (
          home.globalSettings()?.pluginApprovals as
            Record<string, string> | undefined
        )?.[`site-publisher@${sha}`],
    )
    .toBe("allowed");
  const before = filesBelow(home.root, NOT_OURS);

  // The open note, with its picture, by the plug-in's shortcut; no folder was
  // chosen, so the site goes to the publisher's default.
  await openNote(app, "Tomatoes");
  await app.keyOnWindow("y".charCodeAt(0), true, true);
  const page = await succeeded<{ url: string }>(app, 1, "note");
  expect(page.url).toBe(`file://${first}/tomatoes`);
  expect(read(`${first}/tomatoes/index.html`)).toContain(`src="./${PICTURE}"`);
  expect(readFileSync(`${first}/tomatoes/${PICTURE}`)).toEqual(PNG);
  await app.find('[data-testid="status-bar"]', { text: "Site: note done" });

  // The folder as a collection: wikilinks become links between its pages.
  await publishFolder(app);
  expect(
    (await succeeded<{ url: string }[]>(app, 2, "collection")).map(
      (r) => r.url,
    ),
  ).toEqual(
    ["tomatoes", "basil", "compost"].map((s) => `file://${first}/${s}`),
  );
  expect(read(`${first}/basil/index.html`)).toContain('href="../tomatoes/"');
  expect(read(`${first}/tomatoes/index.html`)).toContain('href="../basil/"');
  expect(read(`${first}/compost/index.html`)).toMatch(
    /href="\.\.\/tomatoes\/"[^]*href="\.\.\/basil\/"/,
  );
  const firstSite = site(first);
  expect(firstSite.feed).toEqual(["Tomatoes", "Basil", "Compost"]);
  for (const slug of ["tomatoes", "basil", "compost"]) {
    expect(
      firstSite.index.some((h) => h.includes(slug)),
      slug,
    ).toBe(true);
    expect(
      firstSite.sitemap.some((l) => l.includes(`${slug}/`)),
      slug,
    ).toBe(true);
  }
  expect(read(`${first}/tags/herbs.html`)).toContain("Basil");
  expect(read(`${first}/tags/herbs.html`)).not.toContain("Compost");
  for (const title of ["Tomatoes", "Basil", "Compost"])
    expect(read(`${first}/tags/garden.html`)).toContain(title);

  await palette(app, "Site: show status");
  const status = await succeeded<Status>(app, 3, "status");
  expect(status.status).toMatchObject({
    authenticated: true,
    account_summary: `Publishing to ${first}`,
  });
  expect(slugsOf(status.published)).toEqual(["basil", "compost", "tomatoes"]);

  // A folder the user picks in the native dialog becomes the site's place.
  await palette(app, "Site: choose folder");
  await app.answerFileDialog("Choose the site folder", picked, "open");
  expect(await succeeded(app, 4, "folder")).toEqual({ destination: picked });
  await publishFolder(app);
  await succeeded(app, 5, "collection");
  expect(site(picked).feed).toEqual(["Tomatoes", "Basil", "Compost"]);
  expect(readFileSync(`${picked}/tomatoes/${PICTURE}`)).toEqual(PNG);

  // The open note comes off the new site only, its picture with its page.
  await palette(app, "Site: unpublish this note");
  expect(await succeeded(app, 6, "unpublish")).toEqual({
    unpublished: "tomatoes",
  });
  expect(existsSync(`${picked}/tomatoes`)).toBe(false);
  const pickedSite = site(picked);
  expect(pickedSite.feed).toEqual(["Basil", "Compost"]);
  expect(pickedSite.index.some((h) => h.includes("tomatoes"))).toBe(false);
  expect(pickedSite.sitemap.some((l) => l.includes("tomatoes"))).toBe(false);
  expect(read(`${picked}/tags/garden.html`)).not.toContain("Tomatoes");
  expect(
    slugsOf(JSON.parse(read(`${picked}/.quillory/index-data.json`))),
  ).toEqual(["basil", "compost"]);
  expect(existsSync(`${first}/tomatoes/index.html`)).toBe(true);
  await palette(app, "Site: show status");
  const after = await succeeded<Status>(app, 7, "status");
  expect(after.status.account_summary).toBe(`Publishing to ${picked}`);
  expect(slugsOf(after.published)).toEqual(["basil", "compost"]);

  // The same plug-in, its page filter blinded, names a folder nobody picked: the
  // back-end refuses it, naming it, and the site stays where the user put it.
  const autostart = home.path(".config/autostart");
  await palette(app, "Toggle Site folder");
  await app.type('[data-testid="site-folder"] input', autostart);
  const restore = await blindPluginFilter(app, "local_html_set_settings");
  try {
    await app.click('[data-testid="site-folder"] button', {
      text: "Use this folder",
    });
    const refused = `the destination folder was not chosen in the folder dialog: ${autostart}`;
    await app.find('[data-testid="site-folder"] [role="status"]', {
      text: refused,
    });
    expect(await outcome(app, 8)).toEqual({
      what: "typed folder",
      failed: true,
      value: refused,
    });
  } finally {
    await restore();
  }
  expect(readdirSync(autostart)).toEqual(["keep.desktop"]);
  expect(
    JSON.parse(
      read(
        home.vaultPath(
          ".quillory/plugins/quillory-local-html-publisher/settings.json",
        ),
      ),
    ).destination_path,
  ).toBe(picked);

  // Nothing outside the two sites changed: not the notes, not the archive.
  const now = filesBelow(home.root, NOT_OURS);
  const changed = [...new Set([...before.keys(), ...now.keys()])].filter(
    (path) => before.get(path) !== now.get(path),
  );
  expect(
    changed.filter(
      (path) =>
        !path.startsWith("Documents/blog/") &&
        !path.startsWith("Sites/garden/"),
    ),
  ).toEqual([]);
  expect(changed.length).toBeGreaterThan(0);
});
