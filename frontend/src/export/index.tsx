// The export and print dialog of the active note. It shows nothing yet: the
// editor area already opens it with the note's text and name.

export interface ExportDialogProps {
  content: string;
  fileName: string;
  onClose: () => void;
}

export default function ExportDialog(_props: ExportDialogProps) {
  return null;
}
