// Runs before each desktop test file: its windows go on the display CTest gave the
// file (a resource of the test run's) or on the suite's own (see displays.ts), and its
// tests and polls get the suite's deadlines.
import { inject } from "vitest";
import { installTestDeadlines } from "../test-deadlines";
import { runDisplay } from "./displays";

process.env.DISPLAY = runDisplay() ?? inject("displays")[0];
installTestDeadlines("desktop");
