// Custom theme sheets come from files anyone can drop into the themes folder,
// so they are parsed, not pattern-matched: the output is rebuilt from style
// rules and keeps only custom-property declarations ("--name: value"). At-rules
// (@import, @font-face, @namespace, ...) and ordinary properties never reach
// the page, however they are spelled, and values that would fetch something
// (url(), image-set(), ...) are replaced by `none`.

const FETCHING_FUNCTIONS = new Set([
  "url",
  "image-set",
  "-webkit-image-set",
  "cross-fade",
  "paint",
  "expression",
  "src",
]);

/** Replaces CSS escapes by their characters, so no later test can be dodged with one. */
export function decodeCssEscapes(css: string): string {
  return (
    css
      .replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?/g, (_, hex: string) => {
        const code = parseInt(hex, 16);
        return code >= 32 && code <= 0x10ffff ? String.fromCodePoint(code) : "";
      })
      // "\r" in "u\rl(" is a plain "r" to a browser; decode it the same way.
      .replace(/\\([^0-9a-fA-F\n\r\f\\])/g, "$1")
  );
}

export function stripComments(css: string): string {
  // An unterminated comment runs to the end of the sheet, as in a browser.
  return css.replace(/\/\*[\s\S]*?(\*\/|$)/g, "");
}

type Token =
  | { type: "string"; text: string }
  | { type: "open" | "close"; char: string }
  | { type: "semicolon" | "colon" | "at" | "other"; text: string }
  | { type: "function"; name: string }
  | { type: "url" };

const PAIRS: Record<string, string> = { "{": "}", "(": ")", "[": "]" };
const IDENT = /[-\w\u0080-\uffff]/;

function tokenize(css: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < css.length) {
    const c = css[i];
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < css.length && css[j] !== c && css[j] !== "\n")
        j += css[j] === "\\" ? 2 : 1;
      tokens.push({
        type: "string",
        text: css.slice(i, Math.min(j + 1, css.length)),
      });
      i = j + 1;
    } else if (c === "{" || c === "(" || c === "[") {
      tokens.push({ type: "open", char: c });
      i++;
    } else if (c === "}" || c === ")" || c === "]") {
      tokens.push({ type: "close", char: c });
      i++;
    } else if (c === ";") {
      tokens.push({ type: "semicolon", text: c });
      i++;
    } else if (c === ":") {
      tokens.push({ type: "colon", text: c });
      i++;
    } else if (c === "@") {
      let j = i + 1;
      while (j < css.length && IDENT.test(css[j])) j++;
      tokens.push({ type: "at", text: css.slice(i, j) });
      i = j;
    } else if (IDENT.test(c)) {
      let j = i;
      while (j < css.length && IDENT.test(css[j])) j++;
      const word = css.slice(i, j);
      if (css[j] === "(") {
        const name = word.toLowerCase();
        if (name === "url") {
          // url(...) is one token up to its ")", a quoted address included.
          let k = j + 1;
          while (k < css.length && /\s/.test(css[k])) k++;
          const quote = css[k];
          if (quote === '"' || quote === "'") {
            k++;
            while (k < css.length && css[k] !== quote)
              k += css[k] === "\\" ? 2 : 1;
            k++;
          }
          while (k < css.length && css[k] !== ")") k++;
          tokens.push({ type: "url" });
          i = k + 1;
          continue;
        }
        tokens.push({ type: "function", name });
        tokens.push({ type: "open", char: "(" });
        i = j + 1;
        continue;
      }
      tokens.push({ type: "other", text: word });
      i = j;
    } else {
      tokens.push({ type: "other", text: c });
      i++;
    }
  }
  return tokens;
}

function text(token: Token): string {
  switch (token.type) {
    case "open":
    case "close":
      return token.char;
    case "function":
      return token.name;
    case "url":
      return "none";
    default:
      return token.text;
  }
}

/** Index just past the block that opens at `start` (tokens[start] is an "open"). */
function skipBlock(tokens: Token[], start: number): number {
  const stack: string[] = [];
  for (let i = start; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.type === "open") stack.push(PAIRS[t.char]);
    else if (t.type === "close") {
      if (stack[stack.length - 1] === t.char) stack.pop();
      if (stack.length === 0) return i + 1;
    }
  }
  return tokens.length;
}

/** Serialises a declaration value, replacing fetching functions by `none`. */
function valueText(tokens: Token[]): string | null {
  let out = "";
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.type === "function" && FETCHING_FUNCTIONS.has(t.name)) {
      out += "none";
      i = skipBlock(tokens, i + 1) - 1;
      continue;
    }
    // Braces inside a value could close the rule in the rebuilt sheet.
    if (
      (t.type === "open" || t.type === "close") &&
      (t.char === "{" || t.char === "}")
    )
      return null;
    if (t.type === "at") return null;
    // A backslash left after decoding could start an escape we did not inspect.
    if (t.type !== "url" && text(t).includes("\\")) return null;
    out += text(t);
  }
  return out.trim();
}

function declarations(tokens: Token[]): string[] {
  const kept: string[] = [];
  let start = 0;
  const flush = (end: number) => {
    const decl = tokens.slice(start, end);
    start = end + 1;
    const colon = decl.findIndex((t) => t.type === "colon");
    if (colon < 0) return;
    const name = decl.slice(0, colon).map(text).join("").trim();
    if (!/^--[-\w\u0080-\uffff]+$/.test(name)) return;
    const value = valueText(decl.slice(colon + 1));
    if (value !== null && value !== "") kept.push(`${name}: ${value};`);
  };
  let depth = 0;
  tokens.forEach((t, i) => {
    if (t.type === "open") depth++;
    else if (t.type === "close") depth--;
    else if (t.type === "semicolon" && depth === 0) flush(i);
  });
  flush(tokens.length);
  return kept;
}

export function sanitizeThemeCss(css: string): string {
  const tokens = tokenize(stripComments(decodeCssEscapes(css)));
  const rules: string[] = [];
  let i = 0;
  let prelude: Token[] = [];
  while (i < tokens.length) {
    const t = tokens[i];
    if (t.type === "at") {
      // Every at-rule goes: up to its ";" or with its whole block.
      let j = i + 1;
      while (
        j < tokens.length &&
        tokens[j].type !== "semicolon" &&
        !(
          tokens[j].type === "open" &&
          (tokens[j] as { char: string }).char === "{"
        )
      ) {
        j = tokens[j].type === "open" ? skipBlock(tokens, j) : j + 1;
      }
      i =
        j < tokens.length && tokens[j].type === "open"
          ? skipBlock(tokens, j)
          : j + 1;
      prelude = [];
      continue;
    }
    if (t.type === "open" && t.char === "{") {
      const end = skipBlock(tokens, i);
      const selector = prelude.map(text).join("").trim();
      prelude = [];
      const body = tokens.slice(i + 1, Math.max(i + 1, end - 1));
      const decls = declarations(body);
      if (selector !== "" && !/[;{}@\\]/.test(selector) && decls.length) {
        rules.push(
          `${selector} {\n${decls.map((d) => `  ${d}`).join("\n")}\n}`,
        );
      }
      i = end;
      continue;
    }
    if (t.type === "semicolon" || (t.type === "close" && t.char === "}")) {
      prelude = [];
      i++;
      continue;
    }
    prelude.push(t);
    i++;
  }
  return rules.join("\n");
}
