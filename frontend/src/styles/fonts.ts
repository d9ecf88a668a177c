// Editor fonts in picker order; the body class "font-<name>" selects one.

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

/** Puts the font's class on the body, removing every other font class. */
export function applyEditorFont(name: string, body: HTMLElement = document.body): void {
  if (name === "") return;
  for (const font of EDITOR_FONTS) body.classList.remove(fontClass(font));
  body.classList.add(fontClass(name));
}
