// The plug-ins that depend on what a note holds, loaded per feature key and kept
// for the page's life: menus and widgets always; diagrams, formulas, code
// highlighting and the emoji picker for notes whose text asks for them when they
// open. A group a note did not need then is loaded when the user reaches for it
// (see groupHost.ts), through the same page-wide loads.

import type { Ctx, MilkdownPlugin } from "@milkdown/ctx";
import { featureKey, featuresOf, type Features } from "./features";
import type { GroupName, PluginGroup } from "./pluginGroup";

export interface HeavySet {
  key: string;
  /** The feature groups the note needs when it opens, loaded. */
  groups: Partial<Record<GroupName, PluginGroup>>;
  /** The menus and widgets, in the editor's plug-in order. */
  plugins: MilkdownPlugin[];
  /** Sets the menus' views on the slash and tooltip plug-ins; runs once per editor. */
  configureViews(ctx: Ctx): void;
}

const GROUP_LOADERS: Record<GroupName, () => Promise<PluginGroup>> = {
  mermaid: () => import("./diagram/diagramGroup"),
  math: () => import("./math/mathGroup"),
  prism: () => import("./widgets/prismGroup"),
  emoji: () => import("./emoji/emojiGroup"),
};

const groupLoads = new Map<GroupName, Promise<PluginGroup>>();

/** A feature group with what its views draw with, loaded once for the page. */
export function loadGroup(name: GroupName): Promise<PluginGroup> {
  let load = groupLoads.get(name);
  if (!load) {
    load = GROUP_LOADERS[name]().then(async (group) => {
      await group.ready;
      return group;
    });
    // A failed load is tried again by the next note that needs the group.
    load.catch(() => groupLoads.delete(name));
    groupLoads.set(name, load);
  }
  return load;
}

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

async function buildSet(key: string, features: Features): Promise<HeavySet> {
  const wanted = (Object.keys(GROUP_LOADERS) as GroupName[]).filter(
    (name) => features[name],
  );
  const [widgets, ...loaded] = await Promise.all([
    import("./widgets"),
    ...wanted.map(loadGroup),
  ]);
  const menus = widgets.createMenuPlugins();
  const set: HeavySet = {
    key,
    groups: Object.fromEntries(wanted.map((name, i) => [name, loaded[i]])),
    plugins: menus.plugins,
    configureViews: menus.configureViews,
  };
  finished.set(key, set);
  return set;
}
