// Runs before each desktop test file: its windows go on its worker's own display.
import { inject } from "vitest";

const displays = inject("displays");
const worker = Number(process.env.VITEST_POOL_ID ?? "1");
process.env.DISPLAY = displays[(worker - 1) % displays.length];
