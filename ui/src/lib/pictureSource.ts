// How the page reads a picture's address, the same way wherever it does
// (the display scrub, the stand-ins of held pictures, the "Show images"
// offer), and as the engine will when it loads the picture: the URL
// standard removes leading and trailing controls and spaces and every tab
// and line break, so " https://x/p.gif" and "ht\tps://x/p.gif" are fetched
// over https. The core cleans sources the same way before it stores them;
// mail stored before it did still reaches the page as it was written.

export interface PictureSource {
  /** The address as the engine reads it. */
  address: string;
  /** Its scheme in lower case, or null when it has none (a relative address, "//host/…" included). */
  scheme: string | null;
  /**
   * Whether the engine would fetch it from a server: http, https, or a
   * network-path address ("//host/…"), which takes the scheme of the page.
   */
  remote: boolean;
}

const OUTER = /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g;
const TAB_OR_NEWLINE = /[\t\n\r]/g;
const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
/** Two slashes (under a web page's address a backslash reads as one): another server, over the page's scheme. */
const NETWORK_PATH = /^[/\\]{2}/;

/** An address (a picture's source, a link) as the engine reads it. */
export function engineAddress(value: string): string {
  return value.replace(OUTER, '').replace(TAB_OR_NEWLINE, '');
}

/** Reads a source attribute's value; a missing one is an empty (relative) address. */
export function readPictureSource(value: string | null | undefined): PictureSource {
  const address = engineAddress(value ?? '');
  const scheme = SCHEME.exec(address)?.[1].toLowerCase() ?? null;
  const remote = scheme === 'http' || scheme === 'https' || (scheme === null && NETWORK_PATH.test(address));
  return { address, scheme, remote };
}

/** The source of a picture element (its `src`), read as above. */
export function pictureSourceOf(img: Element): PictureSource {
  return readPictureSource(img.getAttribute('src'));
}

/**
 * The address a source loads from another server, or null when it loads
 * nothing remote (cid:, data:, a relative address, an unreadable one). A
 * network-path address ("//host/…") takes https, as it would in a reader's
 * mail program.
 */
export function remotePictureAddress(value: string | null | undefined): URL | null {
  const { address, scheme, remote } = readPictureSource(value);
  if (!remote) return null;
  try {
    return new URL(scheme === null ? `https:${address}` : address);
  } catch {
    return null;
  }
}
