// What a lazily loaded feature group (diagrams, formulas, highlighting, emoji)
// hands the editor: types only, so the groups and their loader need not know
// each other.

import type { MilkdownPlugin } from "@milkdown/ctx";

/** A plug-in group: its plug-ins in list order, split around the widgets. */
export interface PluginGroup {
  plugins: MilkdownPlugin[];
  /** Settles once what the group's views draw with is loaded too. */
  ready?: Promise<unknown>;
}
