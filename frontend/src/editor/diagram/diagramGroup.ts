// Mermaid diagrams: "mermaid" code fences read as diagram blocks and written back
// as the same fences, drawn by their node view.

import type { MilkdownPlugin } from "@milkdown/ctx";
import {
  diagramSchema,
  insertDiagramInputRules,
  mermaidConfigCtx,
  remarkDiagramPlugin,
} from "@milkdown/plugin-diagram";
import { $prose } from "@milkdown/utils";
import type { PluginGroup } from "../pluginGroup";
import { diagramViewPlugin } from "./diagramView";
import { MERMAID_CONFIG } from "./render";
import "./diagram.css";

// The diagram schema initialises Mermaid with this configuration when an editor is built.
const strictConfig: MilkdownPlugin = (ctx) => {
  ctx.set(mermaidConfigCtx.key, MERMAID_CONFIG);
  return () => {};
};

export const plugins: PluginGroup["plugins"] = [
  remarkDiagramPlugin,
  mermaidConfigCtx,
  strictConfig,
  diagramSchema,
  insertDiagramInputRules,
  $prose(diagramViewPlugin),
].flat();
