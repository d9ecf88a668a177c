// What a lazily loaded feature group (diagrams, formulas, highlighting, emoji)
// hands the editor: types only, so the groups, their loader and the editor that
// takes them in need not know each other. A group's nodes are in every note's
// schema; the group brings how they are read, drawn and edited.

import type { Ctx } from "@milkdown/ctx";
import type { PluginView } from "@milkdown/prose/state";
import type { EditorView, NodeViewConstructor } from "@milkdown/prose/view";
import type { RemarkPlugin } from "@milkdown/transformer";

export type GroupName = "math" | "mermaid" | "prism" | "emoji";

export interface PluginGroup {
  /** Syntax the group adds to reading and writing the note's Markdown. */
  remark?: RemarkPlugin[];
  /** Views of the group's nodes, by node name. */
  nodeViews?: Record<string, NodeViewConstructor>;
  /** Views that live as long as the editor view (a popup, say). */
  views?: ((view: EditorView) => PluginView)[];
  /** Hands the editor what the group's nodes draw with. */
  configure?(ctx: Ctx): void;
  /** Settles once what the group's views draw with is loaded too. */
  ready?: Promise<unknown>;
}
