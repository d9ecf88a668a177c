/** The window event by which the command palette asks the shown tree for an archive import. */
export const IMPORT_ZIP_EVENT = "quillory:import-zip";
