import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { forwardConsoleToLog } from "./platform/consoleLog";
import "./styles/app.css";
import "./state/store";
import App from "./shell/App";
import { registerPastePlain } from "./shell/pastePlain";
import { createAppServices } from "./shell/services";
import { AppServicesProvider } from "./ui/services";

forwardConsoleToLog();
registerPastePlain();
// The services live as long as the page does.
const services = createAppServices();

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <AppServicesProvider value={services}>
      <App />
    </AppServicesProvider>
  </StrictMode>,
);
