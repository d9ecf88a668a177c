// A plain text area behind the rich editor's interface, used until the rich
// editor is in place. It reports every change at once, so it never holds
// unreported changes and its flush has nothing to do.

import { forwardRef, useImperativeHandle, useState } from "react";
import type { MdEditorHandle, MdEditorProps } from "./types";

export const MdEditor = forwardRef<MdEditorHandle, MdEditorProps>(function MdEditor(props, ref) {
  const [text, setText] = useState(props.content ?? "");
  useImperativeHandle(ref, () => ({ flush: () => {} }), []);
  return (
    <textarea
      className="plain-editor editor"
      data-testid="md-editor"
      spellCheck={false}
      value={text}
      readOnly={props.readOnly}
      onChange={(e) => {
        setText(e.target.value);
        props.onChange?.(e.target.value);
      }}
    />
  );
});
