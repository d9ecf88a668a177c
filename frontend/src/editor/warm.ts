// Makes the rich editor ready before the first note needs it: its plug-ins for
// a note with nothing special in it loaded, and the parse workers started and
// run over a sample, so the first note after the application starts opens as
// fast as a later one.

import { loadHeavySet } from "./heavy";
import { warmParsers } from "./parse/parallel";

export function warmRichEditor(): void {
  warmParsers();
  void loadHeavySet("").catch(() => {});
}
