import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { forwardConsoleToLog } from "./platform/consoleLog";
import "./styles/app.css";
import "./state/store";
import App from "./shell/App";
import { registerPasteKeys } from "./shell/pasteKeys";
import { registerPastePlain } from "./shell/pastePlain";

forwardConsoleToLog();
registerPastePlain();
registerPasteKeys();

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
