import { $prose } from "@milkdown/utils";
import { Plugin, PluginKey } from "@milkdown/prose/state";
export const pasteImagePlugin = $prose(() => new Plugin({ key: new PluginKey("quillory-paste-image") }));
