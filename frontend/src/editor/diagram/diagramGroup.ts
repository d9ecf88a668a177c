// Mermaid diagrams: "mermaid" code fences read as diagram blocks (written back as
// the same fences by the diagram node), drawn by their node view.

import type { PluginGroup } from "../pluginGroup";
import { diagramView } from "./diagramView";
import { remarkMermaid } from "./syntax";
import "./diagram.css";

export const remark: PluginGroup["remark"] = [
  { plugin: remarkMermaid, options: {} },
];

export const nodeViews: PluginGroup["nodeViews"] = { diagram: diagramView };
