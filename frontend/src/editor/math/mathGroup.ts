// Formulas: remark-math's "$" and "$$" syntax read as inline and block formulas
// and written back the same way, KaTeX for their HTML form (copy and paste), and
// MathLive for showing and editing them.

import type { Ctx } from "@milkdown/ctx";
import katex from "katex";
import remarkMath from "remark-math";
import type { PluginGroup } from "../pluginGroup";
import { mathView } from "./mathView";
import { formulaDrawerCtx } from "./syntax";
import "./math.css";

export const remark: PluginGroup["remark"] = [
  { plugin: remarkMath as never, options: {} },
];

export const nodeViews: PluginGroup["nodeViews"] = {
  math_inline: mathView("math_inline"),
  math_block: mathView("math_block"),
};

export function configure(ctx: Ctx): void {
  // A formula KaTeX cannot read shows what it can instead of stopping the copy.
  ctx.set(formulaDrawerCtx.key, (formula, dom) =>
    katex.render(formula, dom, { throwOnError: false, strict: false }),
  );
}

/** The views need MathLive's elements defined before a note is shown. */
export const ready: Promise<unknown> = import("./mathlive");
