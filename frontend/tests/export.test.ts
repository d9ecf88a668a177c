import { describe, expect, it } from "vitest";
import {
  baseName,
  htmlPage,
  printPage,
  wordDocument,
} from "../src/export/documents";
import { sanitizeFragment } from "../src/export/sanitize";
import { webMarkdownToHtml, wikilinkSlug } from "../src/export/webMarkdown";

const parse = (html: string) =>
  new DOMParser().parseFromString(html, "text/html");

describe("export documents", () => {
  it.each([
    ["Plan.md", "Plan"],
    ["a.txt", "a.txt"],
    ["Notes.MD", "Notes.MD"],
    ["x.md.md", "x.md"],
  ])("names %s by the base name %s", (name, base) => {
    expect(baseName(name)).toBe(base);
  });

  it("titles the print page by the whole name and the HTML page by the base name, escaped", () => {
    const name = 'Q&A <"draft">.md';
    expect(printPage(name, "")).toContain(
      "<title>Q&amp;A &lt;&quot;draft&quot;&gt;.md</title>",
    );
    expect(htmlPage(name, "")).toContain(
      "<title>Q&amp;A &lt;&quot;draft&quot;&gt;</title>",
    );
  });

  it("gives the print page the print rules and no script, the HTML page neither", () => {
    const print = parse(printPage("Plan.md", "<p>body</p>"));
    expect(print.querySelector('meta[charset="UTF-8"]')).not.toBeNull();
    expect(print.querySelector("style")?.textContent).toMatch(
      /max-width: 800px[\s\S]*@page \{ margin: 2cm; \}[\s\S]*break-inside: avoid/,
    );
    expect(print.querySelectorAll("script")).toHaveLength(0);
    expect(print.body.innerHTML).toBe("<p>body</p>");

    const page = htmlPage("Plan.md", "<p>body</p>");
    expect(page.startsWith("<!DOCTYPE html>\n")).toBe(true);
    expect(page).not.toContain("<script");
    expect(page).not.toContain("@page");
  });

  it("writes the Word document with Office namespaces, print view and no doctype or title", () => {
    const doc = wordDocument("<p>body</p>");
    expect(doc.startsWith("<html ")).toBe(true);
    expect(doc).toContain('xmlns:o="urn:schemas-microsoft-com:office:office"');
    expect(doc).toContain('xmlns:w="urn:schemas-microsoft-com:office:word"');
    expect(doc).toContain('xmlns="http://www.w3.org/TR/REC-html40"');
    expect(doc).toContain(
      "<!--[if gte mso 9]><xml><w:WordDocument><w:View>Print</w:View><w:Zoom>100</w:Zoom>",
    );
    expect(doc).toContain("size: A4");
    expect(doc).not.toMatch(/<!DOCTYPE|<title>/);
  });
});

describe("note HTML leaving the app", () => {
  it.each([
    ["a script", "<p>a</p><script>alert(1)</script>", /<script/i],
    ["an error handler", '<img src="x.png" onerror="alert(1)">', /onerror/i],
    [
      "a script address",
      '<a href="javascript:alert(1)">go</a>',
      /javascript:/i,
    ],
    ["a frame", '<iframe src="https://example.com"></iframe>', /<iframe/i],
    [
      "an SVG handler",
      '<svg><a xlink:href="javascript:alert(1)"><text onclick="x()">t</text></a></svg>',
      /javascript:|onclick/i,
    ],
    [
      "a style sheet",
      "<style>body { background: url(https://tracker.example/p.png) }</style>",
      /tracker|<style/i,
    ],
    [
      "a form",
      '<form action="https://evil.example"><button>ok</button></form>',
      /<form|evil/i,
    ],
  ])("loses %s", (_what, html, forbidden) => {
    expect(sanitizeFragment(html)).not.toMatch(forbidden);
  });

  it("keeps what the converter means: styled wikilinks, heading anchors, highlighted code, tables and task boxes", () => {
    const html = [
      '<h1><a href="#h-plan" aria-hidden="true" class="anchor" id="h-plan"></a>Plan</h1>',
      '<p>See <a href="#wikilink-my-note">the note</a>.</p>',
      '<pre style="background-color:#2b303b;"><code><span style="color:#b48ead;">let</span> x</code></pre>',
      "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>",
      '<ul><li><input type="checkbox" checked="" disabled=""> done</li></ul>',
      '<p><img src="https://example.com/a.png" alt="a"></p>',
    ].join("");
    const clean = parse(sanitizeFragment(html));
    expect(
      clean.querySelector('a[href="#wikilink-my-note"]')?.textContent,
    ).toBe("the note");
    expect(clean.querySelector("#h-plan")?.getAttribute("href")).toBe(
      "#h-plan",
    );
    expect(clean.querySelector("pre span")?.getAttribute("style")).toBe(
      "color:#b48ead;",
    );
    expect(clean.querySelectorAll("td")).toHaveLength(1);
    expect(
      clean.querySelector('input[type="checkbox"]')?.hasAttribute("checked"),
    ).toBe(true);
    expect(clean.querySelector("img")?.getAttribute("src")).toBe(
      "https://example.com/a.png",
    );
  });
});

describe("the converter outside the desktop shell", () => {
  it.each([
    ["My Note", "my-note"],
    [" Spaced ", "-spaced-"],
    ["a  b", "a--b"],
    ["Ünïcode", "ncode"],
    ["snake_case-1", "snake_case-1"],
    ["?!", ""],
  ])("slugs the wikilink target %j as %j", (target, slug) => {
    expect(wikilinkSlug(target)).toBe(slug);
  });

  it("renders wikilinks in the styled form, GFM tables, and no front matter", () => {
    const html = webMarkdownToHtml(
      "---\ntitle: Plan\n---\n# Plan\n\nSee [[My Note|the note]] and [[ Spaced ]].\n\n| a |\n|---|\n| 1 |\n",
    );
    const doc = parse(html);
    expect(doc.body.textContent).not.toContain("title: Plan");
    expect(
      [...doc.querySelectorAll("a")].map((a) => [
        a.getAttribute("href"),
        a.textContent,
      ]),
    ).toEqual([
      ["#wikilink-my-note", "the note"],
      ["#wikilink-spaced", "Spaced"],
    ]);
    expect(doc.querySelectorAll("td")).toHaveLength(1);
  });
});
