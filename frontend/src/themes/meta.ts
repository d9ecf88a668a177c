// The "/* @theme ... */" block at the head of every theme sheet.

export type ThemeVariant = "dark" | "light";

export interface ThemeRecord {
  id: string;
  name: string;
  variant: ThemeVariant;
  accentColor: string;
  author?: string;
  description?: string;
  extends?: string;
  source: "builtin" | "custom";
  filePath?: string;
}

export type ThemeMeta = Omit<ThemeRecord, "source" | "filePath">;

const META_BLOCK = /\/\*\s*@theme[ \t]*\r?\n([\s\S]*?)\*\//;

function stripBom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

function cleanValue(raw: string): string {
  let value = raw.trim();
  // Quotes are tested first, so `"#88c0d0"  # note` keeps its quotes.
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"'))
    value = value.slice(1, -1);
  return value.replace(/\s+#.*$/, "");
}

export function parseThemeMeta(text: string): ThemeMeta | null {
  const match = META_BLOCK.exec(stripBom(text));
  if (!match) return null;
  const fields: Record<string, string> = {};
  for (const line of match[1].split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    const key = line.slice(0, colon).trim();
    const value = cleanValue(line.slice(colon + 1));
    if (key === "" || value === "") continue;
    fields[key] = value;
  }
  const { id, name, variant } = fields;
  if (!id || !name || (variant !== "dark" && variant !== "light")) return null;
  return {
    id,
    name,
    variant,
    accentColor: fields.accent ?? "#888888",
    author: fields.author,
    description: fields.description,
    extends: fields.extends,
  };
}

/** The sheet without its first metadata block and the white space after it. */
export function withoutMetaBlock(text: string): string {
  const source = stripBom(text);
  const match = META_BLOCK.exec(source);
  if (!match) return source;
  return (
    source.slice(0, match.index) +
    source.slice(match.index + match[0].length).replace(/^\s+/, "")
  );
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Turns every `[data-theme="from"]` selector (either quote, or none) into one for `to`. */
export function retargetSelectors(
  css: string,
  from: string,
  to: string,
): string {
  const pattern = new RegExp(
    `\\[\\s*data-theme\\s*=\\s*(["']?)${escapeRegExp(from)}\\1\\s*\\]`,
    "g",
  );
  return css.replace(pattern, `[data-theme="${to}"]`);
}
