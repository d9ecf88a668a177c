import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
import "./state/store";
import App from "./shell/App";
import { registerPastePlain } from "./shell/pastePlain";

registerPastePlain();

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
