// Which emoji a ":name" typed before the caret offers, and the emoji of a name.

import { get, search } from "node-emoji";

export interface EmojiMatch {
  name: string;
  emoji: string;
}

export const MAX_MATCHES = 8;

const escapeRegExp = (text: string) =>
  text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The emoji whose names contain `query` as plain text, in the table's order. */
export function emojiMatches(query: string): EmojiMatch[] {
  if (query === "") return [];
  // The library reads a text as a pattern ("+1" would not even compile), so the
  // query goes in as a pattern that matches its characters literally.
  return search(new RegExp(escapeRegExp(query)))
    .slice(0, MAX_MATCHES)
    .map(({ name, emoji }) => ({ name, emoji }));
}

/** The emoji named exactly `name`, if any. */
export function emojiOf(name: string): string | undefined {
  return get(name);
}
