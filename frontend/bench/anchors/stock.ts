// Stock Milkdown 7 in a page of its own: the core with the CommonMark and
// GitHub presets and undo, of the versions the application pins, built the way
// the packages ship (no alias, plug-in, view or style of the application's).

import { defaultValueCtx, Editor, rootCtx } from "@milkdown/core";
import { history } from "@milkdown/plugin-history";
import { commonmark } from "@milkdown/preset-commonmark";
import { gfm } from "@milkdown/preset-gfm";
import { anchorPage } from "./page";

anchorPage(async (root, text) => {
  const editor = await Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, root);
      ctx.set(defaultValueCtx, text);
    })
    .use(commonmark)
    .use(gfm)
    .use(history)
    .create();
  return () => editor.destroy().then(() => undefined);
});
