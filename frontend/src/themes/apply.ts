// Puts the active theme into the page: one <style data-quillory-active-theme>
// element at the end of <head>, plus data-theme / data-theme-variant on <html>.

import { retargetSelectors, parseThemeMeta, withoutMetaBlock } from "./meta";
import { getBuiltinCss, getCustomCss, getTheme } from "./registry";
import { sanitizeThemeCss } from "./sanitize";

export function resolveThemeExtends(id: string, css: string): string {
  const parentId = parseThemeMeta(css)?.extends;
  if (!parentId) return css;
  const parent = getBuiltinCss(parentId);
  if (!parent) {
    console.warn(
      `[themes] Custom theme "${id}" extends "${parentId}" but parent was not found.`,
    );
    return css;
  }
  return `${retargetSelectors(withoutMetaBlock(parent), parentId, id)}\n${css}`;
}

function sheetFor(
  id: string,
): { css: string; trust: "builtin" | "custom" } | null {
  const builtin = getBuiltinCss(id);
  if (builtin !== undefined) return { css: builtin, trust: "builtin" };
  const custom = getCustomCss(id);
  if (custom !== undefined)
    return {
      css: sanitizeThemeCss(resolveThemeExtends(id, custom)),
      trust: "custom",
    };
  return null;
}

export function applyTheme(id: string, doc: Document = document): void {
  const sheet = sheetFor(id);
  for (const el of doc.querySelectorAll("style[data-theme-id]")) {
    if (!el.hasAttribute("data-quillory-active-theme")) el.remove();
  }
  let active = doc.head.querySelector("style[data-quillory-active-theme]");
  if (sheet) {
    if (!active) {
      active = doc.createElement("style");
      active.setAttribute("data-quillory-active-theme", "");
    }
    active.setAttribute("data-theme-id", id);
    active.setAttribute("data-theme-trust", sheet.trust);
    active.textContent = sheet.css;
    doc.head.appendChild(active);
  } else if (active) {
    active.textContent = "";
    active.setAttribute("data-theme-id", "");
  }
  const root = doc.documentElement;
  root.setAttribute("data-theme", id);
  const record = getTheme(id);
  if (record) root.setAttribute("data-theme-variant", record.variant);
}
