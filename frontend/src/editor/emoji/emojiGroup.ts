// The emoji picker and the emoji names, for notes that use emoji short codes.

import type { Ctx } from "@milkdown/ctx";
import type { PluginGroup } from "../pluginGroup";
import { emojiOf } from "./match";
import { pickerView } from "./picker";
import { emojiLookupCtx } from "./reach";
import "./emoji.css";

export const views: PluginGroup["views"] = [pickerView];

export function configure(ctx: Ctx): void {
  ctx.set(emojiLookupCtx.key, emojiOf);
}
