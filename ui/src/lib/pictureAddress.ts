// A picture's address as the engine reads it (the WHATWG URL rules): white
// space at the ends trimmed, every tab and line feed inside dropped (so
// "ht\ttps:" is https), and "//host" or "\\host" an address on another host.
// Mail has no base address of its own; this stand-in never names a real one.
const BASE_HOST = 'base.invalid';
const BASE = `https://${BASE_HOST}/`;

/** The address a picture's `src` loads from the network, or null when it loads nothing remote (cid:, data:, relative, unreadable). */
export function remotePictureAddress(src: string | null | undefined): URL | null {
  if (src == null) return null;
  let url: URL;
  try {
    url = new URL(src, BASE);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return url.hostname === BASE_HOST ? null : url;
}
