export { applyTheme, resolveThemeExtends } from "./apply";
export { parseThemeMeta, type ThemeRecord, type ThemeVariant } from "./meta";
export { sanitizeThemeCss } from "./sanitize";
export {
  DEFAULT_THEME_ID,
  getTheme,
  getThemeCss,
  getThemes,
  isDarkTheme,
  registerThemes,
  unregisterTheme,
} from "./registry";
export * from "./library";
