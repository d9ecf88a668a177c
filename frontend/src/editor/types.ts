// The rich Markdown editor as the editor area sees it.

export interface MdEditorProps {
  /** The note's Markdown when the editor is built; later changes come from the editor itself. */
  content?: string;
  readOnly?: boolean;
  /** Called with the whole Markdown text after a user's edit. */
  onChange?: (markdown: string) => void;
  /** Called once the editor is built and on screen. */
  onReady?: () => void;
}

export interface MdEditorHandle {
  /** Delivers, synchronously through `onChange`, any change not reported yet. */
  flush(): void;
}
