// Texts of the plug-in screens: the application's translation of a key, or
// the given English text where the tables have none.

import { translate } from "../i18n";

export function label(
  key: string,
  fallback: string,
  values?: Record<string, unknown>,
): string {
  return translate(key, values) || fallback;
}
