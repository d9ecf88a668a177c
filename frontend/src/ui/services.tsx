// The application's services, made once at start-up and handed down to the
// interface through React context: the page's event hub and the command
// registry. Code outside React is given them by whoever calls it.

import { createContext, useContext } from "react";
import type { AppEventHub } from "../platform/appEvents";
import type { CommandRegistry } from "./commands";

export interface AppServices {
  events: AppEventHub;
  commands: CommandRegistry;
}

const ServicesContext = createContext<AppServices | null>(null);

export const AppServicesProvider = ServicesContext.Provider;

export function useAppServices(): AppServices {
  const services = useContext(ServicesContext);
  if (!services)
    throw new Error("the interface is rendered without its services");
  return services;
}
