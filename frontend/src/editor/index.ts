// The rich Markdown editor module, loaded on demand by the editor area.
export { MdEditor } from "./PlainEditor";
export type { MdEditorHandle, MdEditorProps } from "./types";
