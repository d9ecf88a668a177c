// The rich Markdown editor module, loaded on demand by the editor area.
export { MdEditor } from "./MdEditor";
export { warmRichEditor } from "./warm";
export type { MdEditorHandle, MdEditorProps } from "./types";
