// Generated notes of a given size for the editor bench: the mix of blocks a long
// real note has (headings, paragraphs with marks and links, lists, tasks, quotes,
// code and tables), and a note made of many code blocks.

const SECTION = (i) => `## Section ${i}

Paragraph ${i} with **bold**, *emphasis*, \`inline code\`, a [link](https://example.com/${i}) and a [[Note ${i}]] wikilink.
A second line of the same paragraph, ending the thought with some more words to read.

- first item ${i}
- second item with [[Other note|a label]]
  - nested item
- [ ] open task ${i}
- [x] done task ${i}

> A quote in section ${i}, spanning a little text.

1. one
2. two

\`\`\`js
function f${i}(x) {
  return x * ${i};
}
\`\`\`

| a | b |
| - | - |
| ${i} | cell |

`;

/** A note of whole sections, of at least `bytes` characters. */
export function noteOfSize(bytes) {
  let text = "# Bench note\n\n";
  for (let i = 1; text.length < bytes; i += 1) text += SECTION(i);
  return text;
}

/** A note of whole sections, as long as fits in `bytes` bytes of UTF-8 (the notes are ASCII). */
export function noteUpTo(bytes) {
  let text = "# Bench note\n\n";
  for (let i = 1; ; i += 1) {
    const next = text + SECTION(i);
    if (next.length > bytes) return text;
    text = next;
  }
}

const LANGS = [
  "js",
  "python",
  "rust",
  "go",
  "bash",
  "json",
  "typescript",
  "css",
];

export function codeBlocksNote(count) {
  let text = "# Code\n\n";
  for (let i = 0; i < count; i += 1) {
    text += `Block ${i}:\n\n\`\`\`${LANGS[i % LANGS.length]}\nconst value${i} = compute(${i}, "text");\nif (value${i} > 10) { print(value${i}); }\n\`\`\`\n\n`;
  }
  return text;
}

/**
 * Page script that puts the caret at the end of the middle paragraph of the editor
 * `selector` names and times every key typed to the frame that shows it, into
 * `window.keyTimes`.
 */
export function keyTimerScript(selector) {
  return `(() => {
    const view = document.querySelector(${JSON.stringify(selector)});
    const paras = view.querySelectorAll("p");
    const p = paras[Math.floor(paras.length / 2)];
    const range = document.createRange();
    range.selectNodeContents(p);
    range.collapse(false);
    view.focus();
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    window.keyTimes = [];
    if (view.dataset.benchKeys) return;
    view.dataset.benchKeys = "1";
    view.addEventListener("keydown", (e) => {
      const t0 = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.keyTimes.push(performance.now() - t0), 0));
    }, true);
  })()`;
}
