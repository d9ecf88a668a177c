// Types of the fidelity check shared by the browser test and the benchmark.
import type { Page } from "playwright-core";

export const TYPED: string;
export const TYPED_WORD: string;
export const NEW_PARAGRAPH: string;
export interface Edit {
  name: string;
}
export const EDITS: Edit[];
export function fidelityCorpus(nodeModules: string): string[];
export function copyCorpus(
  nodeModules: string,
  files: string[],
  folder: string,
): [string, string][];
export function sampleOf<T>(files: T[], count: number): T[];
export function differenceOf(
  original: string,
  saved: string,
  insertions?: string[],
): string | null;
export function boldMarkerOf(text: string): "**" | "__";
export function checkFile(
  page: Page,
  text: string,
  edit?: Edit,
): Promise<{ result: "kept" | "no place" | "failed"; reason?: string }>;
