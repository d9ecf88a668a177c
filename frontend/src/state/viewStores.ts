// Small stores read by the status bar: the cursor position written by the
// rich editor, and the natural size of the image on screen.

import { create } from "zustand";

export const useCursorStore = create<{
  line: number;
  col: number;
  set(line: number, col: number): void;
}>()((set) => ({
  line: 0,
  col: 0,
  set: (line, col) => set({ line, col }),
}));

export interface ShownImage {
  path: string | null;
  width: number;
  height: number;
}

export const useShownImage = create<ShownImage>()(() => ({
  path: null,
  width: 0,
  height: 0,
}));

export const clearShownImage = () =>
  useShownImage.setState({ path: null, width: 0, height: 0 });
