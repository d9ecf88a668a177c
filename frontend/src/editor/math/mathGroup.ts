// Formulas: remark-math's "$" and "$$" syntax read as inline and block formulas
// and written back the same way, KaTeX for their HTML form (copy and paste), and
// MathLive for showing and editing them.

import type { MilkdownPlugin } from "@milkdown/ctx";
import {
  katexOptionsCtx,
  mathBlockInputRule,
  mathBlockSchema,
  mathInlineSchema,
  remarkMathPlugin,
} from "@milkdown/plugin-math";
import { $prose } from "@milkdown/utils";
import type { PluginGroup } from "../pluginGroup";
import { inlineMathInputRule } from "./inputRule";
import { mathViewPlugin } from "./mathView";
import "./math.css";

// A formula KaTeX cannot read shows what it can instead of stopping the copy.
const katexOptions: MilkdownPlugin = (ctx) => {
  ctx.set(katexOptionsCtx.key, { throwOnError: false, strict: false });
  return () => {};
};

export const plugins: PluginGroup["plugins"] = [
  remarkMathPlugin,
  katexOptionsCtx,
  katexOptions,
  mathInlineSchema,
  mathBlockSchema,
  mathBlockInputRule,
  inlineMathInputRule,
  $prose(mathViewPlugin),
].flat();

/** The views need MathLive's elements defined before a note is shown. */
export const ready: Promise<unknown> = import("./mathlive");
