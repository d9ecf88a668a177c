// The menus and widgets that every note gets, in the editor's plug-in order.

import type { Ctx, MilkdownPlugin } from "@milkdown/ctx";
import { block } from "@milkdown/plugin-block";
import { slashFactory } from "@milkdown/plugin-slash";
import { tooltipFactory } from "@milkdown/plugin-tooltip";
import { $prose } from "@milkdown/utils";
import { markdownImageInputRule, markdownLinkInputRule } from "../behaviour";
import { columnResizingWithDirection } from "../direction";
import { codeLanguagePlugin } from "./codeLanguage";
import { highlighting } from "./highlight";
import { linkTooltipPlugin } from "./linkTooltip";
import { createSelectionToolbar } from "./selectionToolbar";
import { createSlashMenu } from "./slashMenu";
import { tableToolbarPlugin } from "./tableToolbar";
import { taskCheckboxPlugin } from "./taskCheckbox";

export function createMenuPlugins(): {
  plugins: MilkdownPlugin[];
  configureViews(ctx: Ctx): void;
} {
  const slash = slashFactory("default");
  const tooltip = tooltipFactory("default");
  return {
    plugins: [
      highlighting,
      $prose(codeLanguagePlugin),
      markdownLinkInputRule,
      markdownImageInputRule,
      $prose(linkTooltipPlugin),
      $prose(taskCheckboxPlugin),
      columnResizingWithDirection,
      $prose(tableToolbarPlugin),
      slash,
      tooltip,
      block,
    ].flat(),
    configureViews(ctx) {
      const menu = createSlashMenu(ctx);
      ctx.set(slash.key, {
        view: menu.view,
        props: { handleKeyDown: menu.handleKeyDown },
      });
      ctx.set(tooltip.key, { view: createSelectionToolbar() });
    },
  };
}
