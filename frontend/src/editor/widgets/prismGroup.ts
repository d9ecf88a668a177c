// Code highlighting for notes with fenced blocks that name a language: Milkdown's
// Prism plug-in over refractor's common grammars.

import { prism } from "@milkdown/plugin-prism";
import type { PluginGroup } from "../heavy";

export const plugins: PluginGroup["plugins"] = prism.flat();
