// The emoji picker for notes that use emoji short codes.

import { $prose } from "@milkdown/utils";
import type { PluginGroup } from "../pluginGroup";
import { emojiPickerPlugin } from "./picker";
import "./emoji.css";

export const plugins: PluginGroup["plugins"] = [
  $prose(emojiPickerPlugin),
].flat();
