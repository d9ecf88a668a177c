// The plug-ins that depend on what a note holds, loaded per feature key and kept
// for the page's life: menus and widgets always; diagrams, formulas, code
// highlighting and the emoji picker only for notes whose text asks for them.

import type { Ctx, MilkdownPlugin } from "@milkdown/ctx";
import { featureKey, featuresOf, type Features } from "./features";
import type { PluginGroup } from "./pluginGroup";

export interface HeavySet {
  key: string;
  plugins: MilkdownPlugin[];
  /** Sets the menus' views on the slash and tooltip plug-ins; runs once per editor. */
  configureViews(ctx: Ctx): void;
}

type Group = keyof Features;

const GROUP_LOADERS: Partial<Record<Group, () => Promise<PluginGroup>>> = {
  mermaid: () => import("./diagram/diagramGroup"),
  math: () => import("./math/mathGroup"),
  prism: () => import("./widgets/prismGroup"),
  emoji: () => import("./emoji/emojiGroup"),
};

/** Groups placed before the always-present widgets, in this order; the rest follow them. */
const GROUP_ORDER: { before: Group[]; after: Group[] } = {
  before: ["mermaid", "math", "prism"],
  after: ["emoji"],
};

const finished = new Map<string, HeavySet>();
const loading = new Map<string, Promise<HeavySet>>();

export function cachedHeavySet(
  content: string | undefined,
): HeavySet | undefined {
  return finished.get(featureKey(featuresOf(content)));
}

export function loadHeavySet(content: string | undefined): Promise<HeavySet> {
  const features = featuresOf(content);
  const key = featureKey(features);
  const done = finished.get(key);
  if (done) return Promise.resolve(done);
  let load = loading.get(key);
  if (!load) {
    load = buildSet(key, features).finally(() => loading.delete(key));
    loading.set(key, load);
  }
  return load;
}

async function loadGroups(
  groups: Group[],
  features: Features,
): Promise<MilkdownPlugin[][]> {
  return Promise.all(
    groups.map(async (g) => {
      const loader = features[g] ? GROUP_LOADERS[g] : undefined;
      if (!loader) return [];
      const group = await loader();
      await group.ready;
      return group.plugins;
    }),
  );
}

async function buildSet(key: string, features: Features): Promise<HeavySet> {
  const [widgets, before, after] = await Promise.all([
    import("./widgets"),
    loadGroups(GROUP_ORDER.before, features),
    loadGroups(GROUP_ORDER.after, features),
  ]);
  const menus = widgets.createMenuPlugins();
  const set: HeavySet = {
    key,
    plugins: [...before.flat(), ...menus.plugins, ...after.flat()],
    configureViews: menus.configureViews,
  };
  finished.set(key, set);
  return set;
}
