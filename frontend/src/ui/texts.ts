// Texts that no locale table holds: the key's text when a table has one,
// else the English text given here, placeholders filled either way.

import { fillPlaceholders, translate } from "../i18n";

export function textOr(
  key: string,
  english: string,
  values?: Record<string, unknown>,
): string {
  return translate(key, values) || fillPlaceholders(english, values);
}
