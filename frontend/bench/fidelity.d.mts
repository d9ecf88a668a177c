// Types of the fidelity check shared by the browser test and the benchmark.
import type { Page } from "playwright-core";

export const TYPED: string;
export function fidelityCorpus(nodeModules: string): string[];
export function copyCorpus(
  nodeModules: string,
  files: string[],
  folder: string,
): [string, string][];
export function sampleOf<T>(files: T[], count: number): T[];
export function differenceOf(original: string, saved: string): string | null;
export function checkFile(
  page: Page,
  text: string,
): Promise<{ result: "kept" | "no paragraph" | "failed"; reason?: string }>;
