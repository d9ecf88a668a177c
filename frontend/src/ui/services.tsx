// The application's services, made once at start-up and handed down to the
// interface through React context: the page's event hub, the command
// registry and the open notes' text. Code outside React is given them by
// whoever calls it.

import { createContext, useContext } from "react";
import type { AppEventHub } from "../platform/appEvents";
import type { CommandRegistry } from "./commands";

/** The text of the open notes as their views hold it now. */
export interface NoteTexts {
  /**
   * An open note's newest text: what its views have not handed on yet is
   * taken in first, so it ends with the last key typed. Null when no tab holds
   * the note's text.
   */
  current(path: string): string | null;
}

export interface AppServices {
  events: AppEventHub;
  commands: CommandRegistry;
  notes: NoteTexts;
}

const ServicesContext = createContext<AppServices | null>(null);

export const AppServicesProvider = ServicesContext.Provider;

export function useAppServices(): AppServices {
  const services = useContext(ServicesContext);
  if (!services)
    throw new Error("the interface is rendered without its services");
  return services;
}
