// The command bridge: the one module through which screens reach the back-end.
export * from "./commands";
export * from "./vault";
export * from "./util";
export * from "./links";
export { duplicateItem } from "./duplicate";
export { initAppSettings, writeExampleNote } from "./startup";
export { reportFileError } from "./report";
export {
  readSampleNote,
  writeSampleNote,
  sampleListing,
  SAMPLE_FOLDER,
} from "./web";
export { EXAMPLE_NOTE_NAME, EXAMPLE_NOTE_TEXT } from "./exampleNote";
