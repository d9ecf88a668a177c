import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  delete (window as { __QUILLORY_CLIENT__?: unknown }).__QUILLORY_CLIENT__;
  delete (window as { __QUILLORY_FAKE__?: unknown }).__QUILLORY_FAKE__;
  document.head.querySelectorAll("style").forEach((s) => s.remove());
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-theme-variant");
  document.body.className = "";
});
