// The quick switcher's commands: those of the command registry it offers now,
// the application's own first in their fixed order, then those the plug-ins
// added. Listed again when a command comes or goes or encryption is switched
// on or off.

import { createElement, useLayoutEffect, useState } from "react";
import { PlugIcon } from "../sidebar/icons";
import { useAppStore } from "../state/store";
import type { CommandRegistry } from "../ui/commands";
import { useAppServices } from "../ui/services";
import { shortcutText } from "../ui/shortcuts";
import type { SwitcherCommand } from "./items";

export function switcherCommands(registry: CommandRegistry): SwitcherCommand[] {
  return registry.offered().map((c): SwitcherCommand => ({
    id: c.id,
    label: c.label?.() ?? c.id,
    icon: c.owner ? (c.icon ?? createElement(PlugIcon)) : c.icon,
    shortcut: c.shortcut ? shortcutText(c.shortcut) : c.shortcutText,
    onSelect: () => void c.run({ via: "palette" }),
  }));
}

export function useSwitcherCommands(): SwitcherCommand[] {
  const { commands } = useAppServices();
  const encryptionEnabled = useAppStore((s) => s.encryptionEnabled);
  // Listed when the switcher opens (the labels follow the locale of that moment) and
  // again when the lock's setting changes or a command comes or goes; before the
  // paint, so the switcher never shows an empty list.
  const [list, setList] = useState<SwitcherCommand[]>([]);
  useLayoutEffect(() => {
    const update = () => setList(switcherCommands(commands));
    update();
    return commands.changed.subscribe(update);
  }, [commands, encryptionEnabled]);
  return list;
}
