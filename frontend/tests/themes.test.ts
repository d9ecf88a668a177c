import { describe, expect, it, vi } from "vitest";
import { parseThemeMeta, withoutMetaBlock } from "../src/themes/meta";
import { decodeCssEscapes, sanitizeThemeCss } from "../src/themes/sanitize";
import { desktop, web } from "./desktop";

const themes = () => import("../src/themes");
const APP_DATA = "/home/tester/.config/app.quillory.desktop";
const THEMES_DIR = `${APP_DATA}/themes`;

const sheet = (meta: string, body = "") => `/* @theme\n${meta}\n*/\n${body}`;

describe("theme metadata", () => {
  it.each([
    [
      "id: a\nname: A\nvariant: dark\naccent: #123456",
      { id: "a", variant: "dark", accentColor: "#123456" },
    ],
    [
      'id: a\nname: A\nvariant: light\naccent: "#abcdef"',
      { accentColor: "#abcdef" },
    ],
    // The comment is cut only after the quote test, so the quotes stay.
    [
      'id: a\nname: A\nvariant: dark\naccent: "#abcdef"  # brand',
      { accentColor: '"#abcdef"' },
    ],
    ["id: a\nname: A\nvariant: dark", { accentColor: "#888888" }],
    [
      "id: a\nname: First\nname: Second\nvariant: dark\n: skipped\nno colon",
      { name: "Second" },
    ],
    [
      "id: a\nname: A: the sequel\nvariant: dark\nextends: dark-dracula",
      { name: "A: the sequel", extends: "dark-dracula" },
    ],
  ])("reads %j", (meta, expected) => {
    expect(parseThemeMeta(sheet(meta))).toMatchObject(expected);
  });

  it.each([
    ["id: a\nname: A\nvariant: Dark", "capitalised variant"],
    ["id: a\nvariant: dark", "no name"],
    ["name: A\nvariant: dark", "no id"],
    ["id: a\nname: A\nvariant: sepia", "unknown variant"],
  ])("refuses %j (%s)", (meta) => {
    expect(parseThemeMeta(sheet(meta))).toBeNull();
  });

  it("needs the block to start with @theme and a line break, and ignores a byte-order mark", () => {
    expect(
      parseThemeMeta("/* @theme id: a name: A variant: dark */"),
    ).toBeNull();
    expect(
      parseThemeMeta(
        `\ufeff/*  @theme  \r\nid: a\r\nname: A\r\nvariant: light\r\n*/`,
      ),
    ).toMatchObject({ id: "a", variant: "light" });
  });
});

describe("custom theme sanitiser", () => {
  const evil = (line: string) =>
    `[data-theme="x"] { --bg-primary: #111; }\n${line}\n[data-theme="x"] { --fg-primary: #eee; }`;

  it.each([
    '@import url("https://evil.example/x.css");',
    "@import 'https://evil.example/x.css';",
    '@import"https://evil.example/x.css";',
    "@IMPORT url(https://evil.example/x.css);",
    "@ImPoRt url(https://evil.example/x.css);",
    "@\\69mport url(https://evil.example/x.css);",
    "@\\000069 mport url(https://evil.example/x.css);",
    "@\\49MPORT url(https://evil.example/x.css);",
    "@im/* hidden */port url(https://evil.example/x.css);",
    "@\\import url(https://evil.example/x.css);",
    "\\40 import url(https://evil.example/x.css);",
    "@import url(https://evil.example/x.css) screen and (min-width: 1px)",
  ])("drops %j", (line) => {
    const out = sanitizeThemeCss(evil(line));
    expect(out.toLowerCase()).not.toContain("import");
    expect(out).not.toContain("evil.example");
    expect(out).toContain("--bg-primary: #111;");
  });

  it("keeps only custom-property declarations", () => {
    const out = sanitizeThemeCss(
      `[data-theme="x"] { --bg-primary: #101010; color: red; background: url(a.png); --accent: hsl(200 50% 50%) !important; }
       body { -moz-binding: url(x.xml#y); behavior: url(x.htc); --ok: 1px; }
       @font-face { font-family: X; src: url(https://evil.example/f.woff2); }
       @media (min-width: 1px) { [data-theme="x"] { --bg-primary: #222; } }
       @namespace svg url(http://www.w3.org/2000/svg);`,
    );
    expect(out).toBe(
      '[data-theme="x"] {\n  --bg-primary: #101010;\n  --accent: hsl(200 50% 50%) !important;\n}\nbody {\n  --ok: 1px;\n}',
    );
  });

  it.each([
    "--bg: url(data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=)",
    '--bg: url("https://evil.example/a)b.png")',
    "--bg: \\75 rl(https://evil.example/a.png)",
    "--bg: u\\rl(https://evil.example/a.png)",
    "--bg: URL(https://evil.example/a.png)",
    "--bg: image-set('https://evil.example/a.png' 1x)",
    "--bg: -webkit-image-set(url(https://evil.example/a.png) 1x)",
    "--bg: cross-fade(url(https://evil.example/a.png), red)",
    "--bg: paint(evil)",
    "--bg: expression(alert(1))",
  ])("turns fetching values into none: %s", (decl) => {
    const out = sanitizeThemeCss(`[data-theme="x"] { ${decl}; --fg: #fff; }`);
    expect(out).not.toMatch(
      /evil|url\(|image-set|cross-fade|paint\(|expression/i,
    );
    expect(out).toContain("--fg: #fff;");
  });

  it("lets no rule or property through a brace hidden in an escape or a string", () => {
    const escaped = sanitizeThemeCss(
      '[data-theme="x"] { --a: \\7d body{background:red} }',
    );
    expect(escaped).not.toContain("background");
    const quoted = sanitizeThemeCss('[data-theme="x"] { --b: "}"; --c: #fff }');
    expect(quoted).toBe('[data-theme="x"] {\n  --b: "}";\n  --c: #fff;\n}');
  });

  it("decodes hexadecimal escapes within range and drops the others", () => {
    expect(decodeCssEscapes("\\41 B\\0 C")).toBe("ABC");
    expect(decodeCssEscapes("\\110000x")).toBe("x");
  });
});

describe("built-in themes", () => {
  it("registers the ten themes in order, each a complete, coherent palette", async () => {
    const mod = await web(themes);
    const list = mod.getThemes();
    expect(list.map((t) => t.id)).toEqual([
      "dark-catppuccin",
      "dark-dracula",
      "dark-github",
      "dark-gruvbox",
      "dark-nord",
      "dark-one-dark",
      "dark-solarized",
      "dark-tokyo-night",
      "light-catppuccin",
      "light-white",
    ]);
    for (const theme of list) {
      const css = mod.getThemeCss(theme.id) ?? "";
      const vars = new Map(
        [...css.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [
          m[1],
          m[2].trim(),
        ]),
      );
      expect(vars.size, theme.id).toBe(theme.id === "dark-nord" ? 102 : 103);
      expect(vars.get("--accent"), theme.id).toBe(theme.accentColor);
      expect(vars.get("--editor-bg"), theme.id).toBe(vars.get("--bg-primary"));
      if (vars.has("--border-focus"))
        expect(vars.get("--border-focus")).toBe(theme.accentColor);
      for (const absent of [
        "--editor-color",
        "--editor-bg-color",
        "--scrollbar-thumb",
        "--color-scheme",
        "--backdrop",
      ]) {
        expect(vars.has(absent), `${theme.id} ${absent}`).toBe(false);
      }
      expect(
        withoutMetaBlock(css).startsWith(`[data-theme="${theme.id}"] {`),
      ).toBe(true);
    }
    expect(mod.getTheme("dark-catppuccin")).toMatchObject({
      name: "Catppuccin Mocha",
      accentColor: "#cba6f7",
    });
  });

  it("puts one active sheet into the page and marks the document", async () => {
    const mod = await web(themes);
    mod.applyTheme("dark-dracula");
    mod.applyTheme("light-white");
    const active = document.head.querySelectorAll(
      "style[data-quillory-active-theme]",
    );
    expect(active).toHaveLength(1);
    expect(active[0].getAttribute("data-theme-id")).toBe("light-white");
    expect(active[0].getAttribute("data-theme-trust")).toBe("builtin");
    expect(document.documentElement.dataset.theme).toBe("light-white");
    expect(document.documentElement.dataset.themeVariant).toBe("light");

    mod.applyTheme("no-such-theme");
    expect(active[0].textContent).toBe("");
    expect(document.documentElement.dataset.theme).toBe("no-such-theme");
    expect(document.documentElement.dataset.themeVariant).toBe("light");
    expect(mod.isDarkTheme("no-such-theme")).toBe(true);
  });

  it("builds a starter with the new id, name and every variable of the source", async () => {
    const mod = await web(themes);
    const nord = mod.getTheme("dark-nord")!;
    const starter = mod.buildStarterTheme({
      sourceCSS: mod.getThemeCss("dark-nord")!,
      oldId: "dark-nord",
      oldName: nord.name,
      newId: "dark-nord-copy",
      newName: `${nord.name} (Copy)`,
      variant: nord.variant,
      accent: nord.accentColor,
      appVersion: "1.0.2",
    });
    expect(
      starter.startsWith(
        '/* @theme\nid: dark-nord-copy\nname: Nord Dark (Copy)\nvariant: dark\naccent: "#88c0d0"\ndescription: Starter copied from Nord Dark\n*/\n\n/* Generated against Quillory 1.0.2.',
      ),
    ).toBe(true);
    expect(starter).toContain(
      '\n\n[data-theme="dark-nord-copy"] {\n  --bg-primary: #2e3440;',
    );
    expect(starter).not.toContain('[data-theme="dark-nord"]');
    expect(parseThemeMeta(starter)).toMatchObject({
      id: "dark-nord-copy",
      name: "Nord Dark (Copy)",
    });
  });
});

describe("custom themes", () => {
  const custom = (id: string, body: string, extra = "") =>
    sheet(`id: ${id}\nname: ${id} theme\nvariant: light${extra}`, body);

  it("creates the folder with its README on first load", async () => {
    const { fake, mod } = await desktop(themes);
    expect(await mod.loadCustomThemes()).toEqual([]);
    expect(fake.files.get(`${THEMES_DIR}/README.md`)).toBe(mod.THEMES_README);
    expect(mod.THEMES_README.split("\n")).toHaveLength(25);
  });

  it("loads valid .css files, keeps the later of two with one id and skips the rest", async () => {
    const { mod } = await desktop(themes, {
      dirs: [THEMES_DIR],
      files: {
        [`${THEMES_DIR}/a.css`]: custom(
          "sea",
          '[data-theme="sea"] { --bg-primary: #001122; }',
        ),
        [`${THEMES_DIR}/b.css`]: custom(
          "sea",
          '[data-theme="sea"] { --bg-primary: #334455; }',
        ),
        [`${THEMES_DIR}/c.CSS`]: custom("upper", ""),
        [`${THEMES_DIR}/d.css`]: "no metadata here",
        [`${THEMES_DIR}/e.css`]: custom("huge", "x".repeat(524289)),
      },
    });
    const loaded = await mod.refreshCustomThemes();
    expect(loaded.map((t) => [t.id, t.filePath])).toEqual([
      ["sea", `${THEMES_DIR}/b.css`],
    ]);
    expect(mod.getThemes().filter((t) => t.id === "sea")).toHaveLength(1);
    mod.applyTheme("sea");
    const active = document.head.querySelector(
      "style[data-quillory-active-theme]",
    )!;
    expect(active.getAttribute("data-theme-trust")).toBe("custom");
    expect(active.textContent).toContain("--bg-primary: #334455;");
    expect(document.documentElement.dataset.themeVariant).toBe("light");
  });

  it("layers a custom theme over its built-in parent and strips what is unsafe", async () => {
    const { mod } = await desktop(themes, {
      dirs: [THEMES_DIR],
      files: {
        [`${THEMES_DIR}/night.css`]: custom(
          "night",
          '@import url(https://evil.example/x.css);\n[data-theme="night"] { --accent: #ff0000; background: url(x.png); }',
          "\nextends: dark-dracula",
        ),
      },
    });
    await mod.refreshCustomThemes();
    mod.applyTheme("night");
    const css =
      document.head.querySelector("style[data-quillory-active-theme]")!
        .textContent ?? "";
    expect(css).toContain('[data-theme="night"] {\n  --bg-primary: #282a36;');
    expect(css.lastIndexOf("--accent: #ff0000;")).toBeGreaterThan(
      css.indexOf("--accent: #bd93f9;"),
    );
    expect(css).not.toMatch(/import|evil|url\(|dark-dracula/);
  });

  it("warns and uses the theme alone when its parent is not built in", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const mod = await web(themes);
    const css = custom(
      "solo",
      '[data-theme="solo"] { --bg-primary: #010101; }',
      "\nextends: missing-parent",
    );
    expect(mod.resolveThemeExtends("solo", css)).toBe(css);
    expect(warn).toHaveBeenCalledWith(
      '[themes] Custom theme "solo" extends "missing-parent" but parent was not found.',
    );
  });

  it("installs a file, refuses to overwrite silently, and checks size, metadata and id", async () => {
    const { fake, mod } = await desktop(themes, {
      files: {
        "/home/tester/Documents/mine.css": custom("mine", ""),
        "/home/tester/Documents/bad-id.css": custom("Bad Id", ""),
        "/home/tester/Documents/plain.css": "body { color: red }",
        "/home/tester/Documents/big.css": custom("big", "x".repeat(600 * 1024)),
      },
    });
    const install = (name: string, overwriteIfExists = false) =>
      mod.installThemeFromFile({
        sourcePath: `/home/tester/Documents/${name}`,
        overwriteIfExists,
      });
    expect(await install("mine.css")).toEqual({
      ok: true,
      id: "mine",
      path: `${THEMES_DIR}/mine.css`,
      overwrote: false,
    });
    fake.files.set(`${THEMES_DIR}/mine.css`, "edited by hand");
    expect(await install("mine.css")).toEqual({ ok: false, reason: "exists" });
    expect(fake.files.get(`${THEMES_DIR}/mine.css`)).toBe("edited by hand");
    expect(await install("mine.css", true)).toMatchObject({
      ok: true,
      overwrote: true,
    });
    expect(await install("bad-id.css")).toEqual({
      ok: false,
      reason: "bad_id",
    });
    expect(await install("plain.css")).toEqual({
      ok: false,
      reason: "no_metadata",
    });
    expect(await install("big.css")).toEqual({
      ok: false,
      reason: "too_large",
    });
    expect(await install("missing.css")).toMatchObject({
      ok: false,
      reason: expect.stringContaining("No such file"),
    });
  });

  it("saves a starter where the user chooses, and answers null on cancel", async () => {
    const { fake, mod } = await desktop(themes);
    expect(await mod.saveStarterTheme("dark-nord-copy", "css")).toBeNull();
    const dialogCall = fake.calls.find((c) => c.cmd === "plugin:dialog|save")!;
    expect(dialogCall.args).toEqual({
      options: {
        defaultPath: `${THEMES_DIR}/dark-nord-copy.css`,
        filters: [{ name: "CSS", extensions: ["css"] }],
      },
    });
    fake.dialogAnswers.save = "/home/tester/Documents/starter.css";
    expect(await mod.saveStarterTheme("dark-nord-copy", "css text")).toBe(
      "/home/tester/Documents/starter.css",
    );
    expect(fake.files.get("/home/tester/Documents/starter.css")).toBe(
      "css text",
    );
  });

  it("registers records in place and never unregisters a built-in theme", async () => {
    const mod = await web(themes);
    mod.registerThemes([
      {
        id: "x",
        name: "X",
        variant: "dark",
        accentColor: "#000",
        source: "custom",
      },
    ]);
    mod.registerThemes([
      {
        id: "x",
        name: "X2",
        variant: "light",
        accentColor: "#000",
        source: "custom",
      },
    ]);
    mod.unregisterTheme("dark-nord");
    const ids = mod.getThemes().map((t) => t.id);
    expect(ids).toHaveLength(11);
    expect(ids.at(-1)).toBe("x");
    expect(mod.getTheme("x")?.name).toBe("X2");
    mod.unregisterTheme("x");
    expect(mod.getTheme("x")).toBeUndefined();
  });
});
