// Stock Milkdown, the floor of the rich editor in the benches: the presets the
// editor is built on (CommonMark and GitHub's extensions), undo and the Nord
// theme, of the same versions, without any plug-in, conversion or view of ours.
// Built as one script and loaded into the desktop window by the bench.

import { defaultValueCtx, Editor, rootCtx } from "@milkdown/core";
import { history } from "@milkdown/plugin-history";
import { commonmark } from "@milkdown/preset-commonmark";
import { gfm } from "@milkdown/preset-gfm";
import { nord } from "@milkdown/theme-nord";

let editor: Editor | null = null;

(window as unknown as { stockMilkdown: unknown }).stockMilkdown = {
  async mount(root: HTMLElement, text: string): Promise<void> {
    editor = await Editor.make()
      .config((ctx) => {
        ctx.set(rootCtx, root);
        ctx.set(defaultValueCtx, text);
      })
      .config(nord)
      .use(commonmark)
      .use(gfm)
      .use(history)
      .create();
  },
  async destroy(): Promise<void> {
    const gone = editor;
    editor = null;
    await gone?.destroy();
  },
};
