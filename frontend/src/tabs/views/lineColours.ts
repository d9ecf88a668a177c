// Markdown colours read line by line, for the plain text view of long notes:
// fenced blocks, headings, inline code and links. Markdown's own parser reads
// a note from its top, so in a note of megabytes it would read for seconds
// before it could colour the place the user jumped to, and every key typed
// meanwhile would wait for a slice of that reading. Read line by line, the
// colours can start anywhere (a fence far above is then not known).

import { StreamLanguage } from "@codemirror/language";
import { tags, type Tag } from "@lezer/highlight";

interface LineState {
  /** The character of the fence of the code block the line is in, or null. */
  fence: string | null;
}

const FENCE = /^(`{3,}|~{3,})/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;
const INLINE_CODE = /^`[^`]+`/;
// A bracketed text directly followed by a target; an address in angle brackets; a bare address.
const LINK = /^(?:\[[^\]]*\]\([^)]*\)|<https?:\/\/[^>\s]*>|https?:\/\/\S+)/;
// Up to the next place a mark may start.
const PLAIN = /^[^`[<h]+/;

export function lineColours(marks: {
  fenceMarker: Tag;
  codeBlock: Tag;
  inlineCode: Tag;
}): StreamLanguage<LineState> {
  return StreamLanguage.define<LineState>({
    name: "markdown-lines",
    startState: () => ({ fence: null }),
    copyState: (state) => ({ fence: state.fence }),
    token(stream, state) {
      if (stream.sol()) {
        const line = stream.string;
        if (state.fence !== null) {
          stream.skipToEnd();
          if (!line.startsWith(state.fence)) return "codeBlock";
          state.fence = null;
          return "fenceMarker";
        }
        const open = FENCE.exec(line);
        if (open) {
          state.fence = open[1][0];
          stream.skipToEnd();
          return "fenceMarker";
        }
        if (HEADING.test(line)) {
          stream.skipToEnd();
          return "heading";
        }
      }
      if (stream.match(INLINE_CODE)) return "inlineCode";
      if (stream.match(LINK)) return "link";
      if (!stream.match(PLAIN)) stream.next();
      return null;
    },
    tokenTable: {
      heading: tags.heading,
      link: tags.link,
      ...marks,
    },
  });
}
