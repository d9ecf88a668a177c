// Multi-line environments written with one row per line but without the "\\"
// row separators: the rows would run together into one line, so the separators
// are put in.

const ENVIRONMENTS = new Set([
  "aligned",
  "align",
  "align*",
  "alignat",
  "alignat*",
  "gather",
  "gather*",
  "multline",
  "multline*",
  "cases",
  "matrix",
  "pmatrix",
  "bmatrix",
  "Bmatrix",
  "vmatrix",
  "Vmatrix",
]);

const WHOLE = /^(\\begin\{([^{}]+)\}\r?\n)([\s\S]*?)(\r?\n\\end\{([^{}]+)\})$/;
const ENDS_IN_SEPARATOR = /\\\\\s*$/;

/** `formula` with row separators after each row but the last, when it needs them. */
export function withRowSeparators(formula: string): string {
  const m = WHOLE.exec(formula);
  if (!m || m[2] !== m[5] || !ENVIRONMENTS.has(m[2])) return formula;
  const rows = m[3].split("\n");
  if (
    rows.length < 2 ||
    rows.slice(0, -1).some((row) => ENDS_IN_SEPARATOR.test(row))
  )
    return formula;
  const last = rows.length - 1;
  const body = rows.map((row, i) =>
    i === last || row.trim() === "" ? row : row.replace(/(\r?)$/, " \\\\$1"),
  );
  return m[1] + body.join("\n") + m[4];
}
