// The rich Markdown editor module, loaded on demand by the editor area.
export { MdEditor } from "./MdEditor";
export type { MdEditorHandle, MdEditorProps } from "./types";
