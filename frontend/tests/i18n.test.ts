import { describe, expect, it } from "vitest";
import enUS from "../src/i18n/locales/en-US";
import { web } from "./desktop";

const i18n = () => import("../src/i18n");

const ARCHIVE_EXPORT_KEYS = [
  "TEXT_EXPORT",
  "APP_EXPORT_ZIP_TITLE",
  "APP_EXPORT_ZIP_PICKER_TITLE",
  "APP_EXPORT_ZIP_DONE",
  "APP_EXPORT_ZIP_FAILED",
  "APP_EXPORT_ZIP_WEB_UNAVAILABLE",
];

const tables = import.meta.glob<
  { default: Record<string, string> } & Record<string, unknown>
>("../src/i18n/locales/*.ts", {
  eager: true,
});
const isCount = (key: string) => key.startsWith("COUNT_");
const PLURAL_ORDER = ["zero", "one", "two", "few", "many", "other"] as const;
const placeholders = (text: string) =>
  [...text.matchAll(/\{\w+\}/g)].map((m) => m[0]).sort();

describe("locale tables", () => {
  it("holds 319 English keys, upper-case words joined by _", () => {
    const keys = Object.keys(enUS);
    expect(keys).toHaveLength(319);
    for (const key of keys) expect(key).toMatch(/^[A-Z0-9]+(_[A-Z0-9]+)*$/);
  });

  it("has all nine other locales, each with every key but the archive-export ones, the counts in its own plural forms, and the same placeholders", async () => {
    const { SUPPORTED_LOCALES } = await web(i18n);
    const kinds = [
      ...new Set(
        Object.keys(enUS)
          .filter(isCount)
          .map((k) => k.replace(/_[A-Z]+$/, "")),
      ),
    ];
    // A count's keys are one per plural category of the locale.
    const countKeys = (locale: string) =>
      kinds.flatMap((kind) =>
        PLURAL_ORDER.filter((c) =>
          new Intl.PluralRules(locale)
            .resolvedOptions()
            .pluralCategories.includes(c),
        ).map((c) => `${kind}_${c.toUpperCase()}`),
      );
    expect(Object.keys(enUS).filter(isCount)).toEqual(countKeys("en-US"));
    const found = Object.keys(tables).map((p) =>
      p.replace(/^.*\/(.*)\.ts$/, "$1"),
    );
    expect(found.sort()).toEqual([...SUPPORTED_LOCALES].sort());
    for (const [path, mod] of Object.entries(tables)) {
      if (path.endsWith("/en-US.ts")) continue;
      const table = mod.default;
      const locale = path.replace(/^.*\/(.*)\.ts$/, "$1");
      const expected = [
        ...Object.keys(enUS).filter(
          (k) => !ARCHIVE_EXPORT_KEYS.includes(k) && !isCount(k),
        ),
        ...countKeys(locale),
      ];
      expect(Object.keys(table), path).toEqual(expected);
      for (const key of expected) {
        expect(placeholders(table[key]), `${path} ${key}`).toEqual(
          placeholders(
            enUS[
              (isCount(key) ? "COUNT_FILES_OTHER" : key) as keyof typeof enUS
            ],
          ),
        );
        expect(table[key].trim(), `${path} ${key}`).not.toBe("");
        expect(mod[key], `${path} named export ${key}`).toBe(table[key]);
      }
    }
  });
});

describe("loadLocale", () => {
  it("loads every supported locale on demand and makes it current", async () => {
    const { SUPPORTED_LOCALES, loadLocale, getLocale, translate } =
      await web(i18n);
    const confirmTexts = new Set<string>();
    for (const id of SUPPORTED_LOCALES) {
      await loadLocale(id);
      expect(getLocale()).toBe(id);
      confirmTexts.add(translate("TEXT_CONFIRM"));
    }
    expect(confirmTexts.size).toBe(SUPPORTED_LOCALES.length);
  });
});

describe("resolveLocale", () => {
  it.each([
    [undefined, "en-US"],
    ["", "en-US"],
    ["de", "de-DE"],
    ["de-AT", "de-DE"],
    ["de-de", "de-DE"],
    ["ja-JP", "ja"],
    ["zh-TW", "zh-CN"],
    ["en-GB", "en-US"],
    ["pt-BR", "en-US"],
    ["ar-SA", "ar-SA"],
    ["FR", "fr-FR"],
  ])("%s resolves to %s", async (id, expected) => {
    const { resolveLocale } = await web(i18n);
    expect(resolveLocale(id)).toBe(expected);
  });
});

describe("translate", () => {
  it("fills named values and leaves unknown placeholders as written", async () => {
    const { translate } = await web(i18n);
    expect(translate("TEXT_THEMES_REFRESHED")).toBe(
      "Refreshed — {count} loaded",
    );
    expect(translate("FILE_CHANGED_EXTERNALLY", { fileName: "notes.md" })).toBe(
      "'notes.md' changed on disk.",
    );
    expect(
      translate("APP_MAIN_IMPORT_ZIP_DONE", { files: 3, name: "Inbox" }),
    ).toBe("Imported 3, {folders} into Inbox");
    expect(translate("NO_SUCH_KEY")).toBe("");
  });

  // [locale, count, as told]
  it.each([
    ["en-US", 1, "1 file"],
    ["en-US", 0, "0 files"],
    ["en-US", 1234, "1,234 files"],
    ["de-DE", 1, "1 Datei"],
    ["de-DE", 1000, "1.000 Dateien"],
    ["fr-FR", 0, "0 fichier"],
    ["fr-FR", 1000000, "1 000 000 de fichiers"],
    ["ru-RU", 1, "1 файл"],
    ["ru-RU", 3, "3 файла"],
    ["ru-RU", 5, "5 файлов"],
    ["ru-RU", 21, "21 файл"],
    ["ar-SA", 2, "٢ ملفان"],
    ["ar-SA", 3, "٣ ملفات"],
    ["ar-SA", 11, "١١ ملفًا"],
    ["ja", 1, "1 個のファイル"],
  ])("tells %s %d files as %j", async (locale, count, told) => {
    const { countText, loadLocale } = await web(i18n);
    await loadLocale(locale);
    expect(countText("FILES", count).replace(/\u202f/g, " ")).toBe(told);
    await loadLocale("en-US");
  });

  it("switches locale, falls back to English for missing keys, and sets the page's language and direction", async () => {
    const { translate, loadLocale, getLocale } = await web(i18n);
    await loadLocale("de-AT");
    expect(getLocale()).toBe("de-DE");
    expect(translate("TEXT_CONFIRM")).toBe("Bestätigen");
    expect(translate("TEXT_EXPORT")).toBe("Export…");
    expect(translate("TEXT_EXPORT_SAVED", { path: "/tmp/x.css" })).toBe(
      "Gespeichert unter /tmp/x.css",
    );
    await loadLocale("");
    expect(getLocale()).toBe("de-DE");
    expect(document.documentElement.lang).toBe("de-DE");
    expect(document.documentElement.dir).toBe("ltr");
    await loadLocale("ar");
    expect([
      document.documentElement.lang,
      document.documentElement.dir,
    ]).toEqual(["ar-SA", "rtl"]);
    await loadLocale("en-US");
    expect(translate("TEXT_CONFIRM")).toBe("Confirm");
    expect([
      document.documentElement.lang,
      document.documentElement.dir,
    ]).toEqual(["en-US", "ltr"]);
  });
});
