// Editor fonts in picker order; the body class "font-<name>" selects one. The
// listed fonts have their rules in the style sheet; any other installed family
// gets a rule of its own when it is first chosen.

export const EDITOR_FONTS = [
  "Default",
  "Arial",
  "Arial Black",
  "Arial Narrow",
  "Bookman Old Style",
  "Cambria",
  "Century Gothic",
  "Comic Sans MS",
  "Consolas",
  "Constantina",
  "Courier New",
  "Garamond",
  "Georgia",
  "Helvetica Neue",
  "Impact",
  "Lucida Console",
  "Lucida Grande",
  "MS Sans Serif",
  "MS Serif",
  "Palatino Linotype",
  "Symbol",
  "Tahoma",
  "Times New Roman",
  "Trebuchet MS",
  "Verdana",
  "Webdings",
  "Wingdings",
] as const;

export function fontClass(name: string): string {
  return `font-${name.toLowerCase().replace(/ /g, "-")}`;
}

const LISTED = new Map(EDITOR_FONTS.map((font) => [font.toLowerCase(), font]));

/**
 * The picker's fonts for the families installed here: "Default", the listed
 * fonts that are installed, then every other installed family in alphabetical
 * order. `current` (the chosen font) stays in the list even when it is no
 * longer installed, so the picker still shows it. Without a family list (no
 * desktop back-end) the listed fonts are all offered.
 */
export function fontChoices(
  installed: readonly string[] | null,
  current = "",
): string[] {
  if (installed === null) return [...EDITOR_FONTS];
  const have = new Set(installed.map((family) => family.toLowerCase()));
  const listed = EDITOR_FONTS.filter(
    (font, i) => i === 0 || have.has(font.toLowerCase()),
  );
  const taken = new Set(listed.map(fontClass));
  const others: string[] = [];
  for (const family of [...installed].sort((a, b) => a.localeCompare(b))) {
    // Two names of one class would select the same rule: the first one keeps it.
    const cls = fontClass(family);
    if (taken.has(cls)) continue;
    taken.add(cls);
    others.push(family);
  }
  const choices = [...listed, ...others];
  if (current !== "" && !taken.has(fontClass(current)))
    choices.splice(1, 0, current);
  return choices;
}

const RULES_ID = "installed-font-rules";
// Classes this page put on the body for fonts outside the list.
const extraClasses = new Set<string>();

function ensureFamilyRule(name: string, cls: string): void {
  if (extraClasses.has(cls)) return;
  extraClasses.add(cls);
  let sheet = document.getElementById(RULES_ID);
  if (!sheet) {
    sheet = document.createElement("style");
    sheet.id = RULES_ID;
    document.head.appendChild(sheet);
  }
  // A CSS string: quotes and backslashes escaped, line breaks as their code.
  const family = `"${name.replace(/["\\]/g, "\\$&").replace(/[\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
  sheet.appendChild(
    document.createTextNode(
      `body.${CSS.escape(cls)} .editor { font-family: ${family}, sans-serif; }\n`,
    ),
  );
}

/** Puts the font's class on the body, removing every other font class. */
export function applyEditorFont(
  name: string,
  body: HTMLElement = document.body,
): void {
  if (name === "") return;
  for (const font of EDITOR_FONTS) body.classList.remove(fontClass(font));
  for (const cls of extraClasses) body.classList.remove(cls);
  const cls = fontClass(name);
  if (!LISTED.has(name.toLowerCase())) ensureFamilyRule(name, cls);
  body.classList.add(cls);
}
