// Interface texts: lookup by key in the current locale's table, English as the
// fallback. Only English ships with the start-up code; every other table is
// its own module, fetched the first time its locale is chosen.

import { useSyncExternalStore } from "react";
import enUS from "./locales/en-US";

export type LocaleTable = Readonly<Record<string, string>>;

export const LOCALES: ReadonlyArray<{ id: string; name: string }> = [
  { id: "en-US", name: "English" },
  { id: "zh-CN", name: "中文" },
  { id: "ja", name: "日本語" },
  { id: "de-DE", name: "Deutsch" },
  { id: "es-ES", name: "Español" },
  { id: "fr-FR", name: "Français" },
  { id: "it-IT", name: "Italiano" },
  { id: "hi-IN", name: "हिन्दी" },
  { id: "ru-RU", name: "Русский" },
  { id: "ar-SA", name: "العربية" },
];

/** The order in which a requested id is matched against the supported locales. */
export const SUPPORTED_LOCALES = [
  "en-US",
  "zh-CN",
  "ja",
  "es-ES",
  "de-DE",
  "fr-FR",
  "it-IT",
  "hi-IN",
  "ru-RU",
  "ar-SA",
] as const;

export const FALLBACK_LOCALE = "en-US";

/** Languages written from right to left among the supported ones. */
const RTL_LANGUAGES = new Set(["ar"]);

type Loader = () => Promise<{ default: LocaleTable }>;

const loaders: Record<string, Loader> = {
  "zh-CN": () => import("./locales/zh-CN"),
  ja: () => import("./locales/ja"),
  "de-DE": () => import("./locales/de-DE"),
  "es-ES": () => import("./locales/es-ES"),
  "fr-FR": () => import("./locales/fr-FR"),
  "it-IT": () => import("./locales/it-IT"),
  "hi-IN": () => import("./locales/hi-IN"),
  "ru-RU": () => import("./locales/ru-RU"),
  "ar-SA": () => import("./locales/ar-SA"),
};

const tables = new Map<string, LocaleTable>([[FALLBACK_LOCALE, enUS]]);
let currentLocale: string = FALLBACK_LOCALE;
let version = 0;
const listeners = new Set<() => void>();

export function resolveLocale(id?: string | null): string {
  if (!id) return FALLBACK_LOCALE;
  if ((SUPPORTED_LOCALES as readonly string[]).includes(id)) return id;
  const language = id.split("-")[0].toLowerCase();
  const match = SUPPORTED_LOCALES.find((l) => {
    const lower = l.toLowerCase();
    return lower.startsWith(`${language}-`) || lower === language;
  });
  return match ?? FALLBACK_LOCALE;
}

export function preferredLanguage(): string | undefined {
  return typeof navigator !== "undefined"
    ? navigator.languages?.[0]
    : undefined;
}

export function getLocale(): string {
  return currentLocale;
}

/**
 * Makes the resolved locale current, loading its table first. A table that
 * fails to load leaves the current locale as it was and rejects.
 */
export async function loadLocale(id: string = FALLBACK_LOCALE): Promise<void> {
  if (!id) return;
  const locale = resolveLocale(id);
  if (!tables.has(locale)) {
    const loader = loaders[locale];
    if (loader) tables.set(locale, (await loader()).default);
  }
  currentLocale = locale;
  // The page speaks the locale's language and runs in its direction (Arabic right to left).
  if (typeof document !== "undefined") {
    document.documentElement.lang = locale;
    document.documentElement.dir = RTL_LANGUAGES.has(locale.split("-")[0])
      ? "rtl"
      : "ltr";
  }
  version++;
  for (const listener of listeners) listener();
}

/** Fills "{name}" placeholders that have a value; the others stay as written. */
export function fillPlaceholders(
  text: string,
  values?: Record<string, unknown>,
): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) &&
    values[name] !== undefined
      ? String(values[name])
      : whole,
  );
}

export function translate(
  key: string,
  values?: Record<string, unknown>,
): string {
  const text =
    tables.get(currentLocale)?.[key] ?? enUS[key as keyof typeof enUS] ?? "";
  return fillPlaceholders(text, values);
}

/** The kinds of things whose numbers are told in the locale's plural forms. */
export type CountedKind =
  | "FILES"
  | "FOLDERS"
  | "ENTRIES"
  | "THEMES"
  | "WORDS"
  | "CHARACTERS"
  | "BACKLINKS";

/**
 * "3 files" in the current locale: the text of `COUNT_{kind}_{form}`, the form
 * being the locale's plural category of `count` (a table that lacks it gives its
 * "other" form, a table without the kind the English), with the number written
 * the locale's way.
 */
export function countText(kind: CountedKind, count: number): string {
  const form = (locale: string) =>
    new Intl.PluralRules(locale).select(count).toUpperCase();
  const table = tables.get(currentLocale);
  const own = `COUNT_${kind}_${form(currentLocale)}`;
  const text =
    table?.[own] ??
    table?.[`COUNT_${kind}_OTHER`] ??
    enUS[`COUNT_${kind}_${form(FALLBACK_LOCALE)}` as keyof typeof enUS] ??
    enUS[`COUNT_${kind}_OTHER`];
  return fillPlaceholders(text, {
    count: count.toLocaleString(currentLocale),
  });
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Re-renders the calling component whenever a locale has been loaded. */
export function useLocaleVersion(): number {
  return useSyncExternalStore(subscribe, () => version);
}
