// The release news dialog. It shows nothing yet: the sidebar footer and the
// quick switcher open it.

export default function NewsDialog(_props: { onClose: () => void }) {
  return null;
}
