// The export and print dialog, loaded when the editor area first opens it.
export {
  ExportDialog as default,
  type ExportDialogProps,
} from "./ExportDialog";
