// The rich Markdown editor as the editor area sees it.

import type { KeyReplay } from "../ui/keyReplay";

export interface MdEditorProps {
  /** The note's Markdown when the editor is built; later changes come from the editor itself. */
  content?: string;
  readOnly?: boolean;
  /** Called with the whole Markdown text after a user's edit. */
  onChange?: (markdown: string) => void;
  /**
   * Called once the editor is on screen with the note's text in it and the
   * caret placed (at the note's start): from then on it takes keys where the
   * caret is. A long note is in with its first piece; the rest comes in behind
   * it and is drawn later, and nothing typed meanwhile moves or is lost.
   */
  onReady?: () => void;
  /** The path of the note shown: its pictures' references are read from its folder. */
  notePath?: string;
  /**
   * The path of the note's tab: the editor is kept when the component goes,
   * while the tab is open, for the next one to take back while the note's text
   * is still the one it holds.
   */
  keptAs?: string;
}

export interface MdEditorHandle {
  /** Delivers, synchronously through `onChange`, any change not reported yet. */
  flush(): void;
  /**
   * Makes `content` the note's text as one change of the editor's document, the
   * caret and the undo history kept; false when the editor cannot (the caller
   * builds it afresh then).
   */
  replaceText(content: string): boolean;
  /** How keys typed before the editor held its note are played into it; null before it is built. */
  keyReplay(): KeyReplay | null;
}
