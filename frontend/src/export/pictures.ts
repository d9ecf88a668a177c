// The note's pictures inside the exported page itself. A page saved or printed
// outside the application cannot reach the vault's "/_images/…" addresses, so
// each picture of the vault travels as a data: address; addresses on the web
// and pictures that cannot be read stay as they are.

const TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  svg: "image/svg+xml",
  bmp: "image/bmp",
  webp: "image/webp",
  avif: "image/avif",
  ico: "image/x-icon",
  apng: "image/apng",
};

/** A picture of the vault: an address without a scheme, such as "/_images/2026-01-02/ab12.png". */
function vaultPicture(src: string): boolean {
  return (
    src !== "" && !/^[a-z][a-z0-9+.-]*:/i.test(src) && !src.startsWith("//")
  );
}

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/**
 * `body` with every vault picture's address replaced by its bytes; `read` gets
 * the picture's reference as the note writes it ("/_images/…", "img/leaf.png").
 */
export async function embedPictures(
  body: string,
  read: (path: string) => Promise<Uint8Array>,
): Promise<string> {
  const doc = new DOMParser().parseFromString(
    `<body>${body}</body>`,
    "text/html",
  );
  const pictures = [...doc.querySelectorAll("img")].filter((img) =>
    vaultPicture(img.getAttribute("src") ?? ""),
  );
  if (pictures.length === 0) return body;
  await Promise.all(
    pictures.map(async (img) => {
      const src = decodeURI(img.getAttribute("src") ?? "");
      const type = TYPES[src.slice(src.lastIndexOf(".") + 1).toLowerCase()];
      if (!type) return;
      try {
        img.setAttribute(
          "src",
          `data:${type};base64,${base64(await read(src))}`,
        );
      } catch (err) {
        console.warn("[export] picture not embedded:", src, err);
      }
    }),
  );
  return doc.body.innerHTML;
}
