// The feature groups of one editor: those its note needed when it opened, and
// those the user reaches for later (a formula typed, a diagram from the menu, an
// emoji name begun). The groups' nodes are in every note's schema, so whatever
// makes one works at once; the group follows. When it arrives it joins the
// running editor: its syntax goes into the note's reading and writing, its node
// views take over the nodes drawn meanwhile, and its plug-in views start.

import {
  InitReady,
  remarkCtx,
  remarkPluginsCtx,
  schemaCtx,
  serializerCtx,
} from "@milkdown/core";
import type { Ctx, MilkdownPlugin } from "@milkdown/ctx";
import { DOMSerializer, type Node as PmNode } from "@milkdown/prose/model";
import {
  Plugin,
  PluginKey,
  type EditorState,
  type PluginView,
} from "@milkdown/prose/state";
import {
  Decoration,
  DecorationSet,
  type EditorView,
  type NodeView,
  type NodeViewConstructor,
} from "@milkdown/prose/view";
import { SerializerState, type RemarkParser } from "@milkdown/transformer";
import { $prose } from "@milkdown/utils";
import { emojiQuery, textBeforeCaret } from "./emoji/reach";
import type { GroupName, PluginGroup } from "./pluginGroup";

/** The group that draws each node kind. */
const NODE_GROUP: Record<string, GroupName> = {
  math_inline: "math",
  math_block: "math",
  diagram: "mermaid",
};

/** Signs, before any node of it exists, that the user reaches for a group. */
const REACH: Partial<Record<GroupName, (state: EditorState) => boolean>> = {
  emoji: (state) => {
    const before = textBeforeCaret(state);
    return before !== null && emojiQuery(before) !== null;
  },
};

/**
 * The plug-in key each group's views run under, in the editor's plug-in list from
 * the start, as are the groups' nodes in its schema.
 */
const GROUP_KEY: Record<GroupName, string> = {
  math: "milkdown-mathlive-view",
  mermaid: "mermaid-diagram-view",
  emoji: "emoji-picker",
  prism: "quillory-code-highlighting",
};

export type OpenedGroups = Partial<Record<GroupName, PluginGroup>>;

export interface GroupHostOptions {
  /** The groups loaded before the editor was built. */
  opened: OpenedGroups;
  /** A group, loaded once for the page with what its views draw with. */
  load(name: GroupName): Promise<PluginGroup>;
  /** Called once a group that came later changed how the note is read and written. */
  syntaxChanged(ctx: Ctx): void;
}

export interface GroupHost {
  /** For the editor's plug-in list. */
  plugins: MilkdownPlugin[];
  /** Brings `name` into the editor, if it is not in yet; settles once it is (or failed). */
  need(name: GroupName): Promise<void>;
  /** Whether `name` is in the editor. */
  has(name: GroupName): boolean;
}

// The transaction that carries the node kinds whose views just arrived.
const hostKey = new PluginKey<DecorationSet>("quillory-feature-groups");

export function createGroupHost(options: GroupHostOptions): GroupHost {
  const installed = new Map(
    Object.entries(options.opened) as [GroupName, PluginGroup][],
  );
  const coming = new Map<GroupName, Promise<void>>();
  // The running views of each group, started by its own plug-in.
  const pluginViews = new Map<GroupName, PluginView[]>();
  let ctx: Ctx | null = null;
  let editorView: EditorView | null = null;

  const startViews = (name: GroupName, view: EditorView): PluginView[] => {
    const started = (installed.get(name)?.views ?? []).map((make) =>
      make(view),
    );
    pluginViews.set(name, started);
    return started;
  };

  const install = (name: GroupName, group: PluginGroup) => {
    const view = editorView;
    if (!ctx || !view || view.isDestroyed) return;
    if (group.remark?.length) {
      let remark: RemarkParser = ctx.get(remarkCtx)();
      for (const { plugin, options } of group.remark)
        remark = remark.use(plugin, options) as unknown as RemarkParser;
      ctx.set(remarkCtx, remark);
      ctx.set(
        serializerCtx,
        SerializerState.create(ctx.get(schemaCtx), remark),
      );
      options.syntaxChanged(ctx);
    }
    group.configure?.(ctx);
    installed.set(name, group);
    for (const pv of startViews(name, view)) pv.update?.(view, view.state);
    const kinds = Object.keys(group.nodeViews ?? {});
    if (kinds.length) view.dispatch(view.state.tr.setMeta(hostKey, kinds));
  };

  const need = (name: GroupName): Promise<void> => {
    if (installed.has(name)) return Promise.resolve();
    let arriving = coming.get(name);
    if (!arriving) {
      arriving = options.load(name).then(
        (group) => install(name, group),
        (err) => {
          console.error(`[editor] loading the ${name} group failed:`, err);
          // A later reach tries again.
          coming.delete(name);
        },
      );
      coming.set(name, arriving);
    }
    return arriving;
  };

  // A node whose group is not in yet shows as its plain form and sends for the
  // group; once the group is in, the view gives way to the group's own.
  const waitingView = (node: PmNode, group: GroupName): NodeView => {
    void need(group);
    const { dom } = DOMSerializer.renderSpec(
      document,
      node.type.spec.toDOM!(node),
    );
    return {
      dom,
      update: (next) => next.type === node.type && !installed.has(group),
      ignoreMutation: () => true,
    };
  };

  // Each group's plug-in: the views of its nodes, and its views that live as long
  // as the editor view, once the group is in.
  const groupPlugin = (name: GroupName) => {
    const nodeViews: Record<string, NodeViewConstructor> = {};
    for (const [kind, group] of Object.entries(NODE_GROUP)) {
      if (group !== name) continue;
      nodeViews[kind] = (node, view, getPos, outer, inner) => {
        const own = installed.get(group)?.nodeViews?.[kind];
        return own
          ? own(node, view, getPos, outer, inner)
          : waitingView(node, group);
      };
    }
    return new Plugin({
      key: new PluginKey(GROUP_KEY[name]),
      props: { nodeViews },
      view: (view) => {
        startViews(name, view);
        return {
          update: (v, prev) => {
            for (const pv of pluginViews.get(name) ?? []) pv.update?.(v, prev);
          },
          destroy: () => {
            for (const pv of pluginViews.get(name) ?? []) pv.destroy?.();
            pluginViews.delete(name);
          },
        };
      },
    });
  };

  const plugin = new Plugin<DecorationSet>({
    key: hostKey,
    state: {
      init: () => DecorationSet.empty,
      // For one transaction, every node of the kinds that just got their views carries
      // a decoration: a changed decoration makes the editor ask each node's view to
      // update, which the waiting views refuse, so the group's views replace them.
      apply: (tr) => {
        const kinds = tr.getMeta(hostKey) as string[] | undefined;
        if (!kinds) return DecorationSet.empty;
        const marks: Decoration[] = [];
        tr.doc.descendants((node, pos) => {
          if (kinds.includes(node.type.name))
            marks.push(Decoration.node(pos, pos + node.nodeSize, {}));
        });
        return DecorationSet.create(tr.doc, marks);
      },
    },
    props: {
      decorations: (state) => hostKey.getState(state),
    },
    view: (view) => {
      editorView = view;
      return {
        update: (v) => {
          for (const [name, reached] of Object.entries(REACH))
            if (!installed.has(name as GroupName) && reached(v.state))
              void need(name as GroupName);
        },
        destroy: () => {
          editorView = null;
        },
      };
    },
  });

  // The syntax of the groups loaded ahead goes into the note's reading before the
  // first document is read, like any remark plug-in of the editor.
  const opening: MilkdownPlugin = (c) => async () => {
    ctx = c;
    await c.wait(InitReady);
    const remark = [...installed.values()].flatMap((g) => g.remark ?? []);
    c.update(remarkPluginsCtx, (list) => [...list, ...remark]);
    for (const group of installed.values()) group.configure?.(c);
    return () => {
      ctx = null;
    };
  };

  const groupPlugins = (Object.keys(GROUP_KEY) as GroupName[]).map((name) =>
    $prose(() => groupPlugin(name)),
  );
  return {
    plugins: [opening, $prose(() => plugin), ...groupPlugins],
    need,
    has: (name) => installed.has(name),
  };
}
