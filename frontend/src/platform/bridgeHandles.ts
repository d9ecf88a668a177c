// The two names the shell's user script leaves on the page's global object. Neither
// is a way to the bridge for a later script:
//   - CLIENT_CLAIM hands the client over once and is gone; the page's own modules
//     take it while they load (ipc.ts), before any plug-in runs;
//   - EVENT_SINK only delivers the shell's app-wide events to the listeners the
//     client has; the shell calls it by this name (desktop_shell.cc).

export const CLIENT_CLAIM = "__QUILLORY_CLIENT__";
export const EVENT_SINK = "__QUILLORY_EVENTS__";
