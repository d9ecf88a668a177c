// The code grammars, loaded ahead for notes with a fenced block that names a
// language, so their blocks are highlighted when the note first shows.

import { loadGrammars } from "./highlight";

export const ready = loadGrammars();
