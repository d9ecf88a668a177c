// Runs before each desktop test file: its windows go on its worker's own display, or
// on the one CTest gave the file (a resource of the test run's, see displays.ts).
import { inject } from "vitest";
import { runDisplay } from "./displays";

const given = runDisplay();
if (given) {
  process.env.DISPLAY = given;
} else {
  const displays = inject("displays");
  const worker = Number(process.env.VITEST_POOL_ID ?? "1");
  process.env.DISPLAY = displays[(worker - 1) % displays.length];
}
