// Texts the reading pane derives from a message: the privacy note, the
// cut header's note, the warning banner's folded line, the quick reply as
// HTML, links in plain text and the header block of a source.
import type { MessageDetail } from '../api/types';
import type { Reason } from '../checks/warnings';

export function privacyNote(pixels: number, links: number): string | null {
  const parts: string[] = [];
  if (pixels > 0) parts.push(`${pixels} tracking ${pixels === 1 ? 'image' : 'images'} removed`);
  if (links > 0) parts.push(`tracking removed from ${links} ${links === 1 ? 'link' : 'links'}`);
  return parts.length === 0 ? null : `Privacy: ${parts.join(', ')}.`;
}

/** The note over a message whose header block the core read cut; none for a whole one. */
export function headerCutNote(m: Pick<MessageDetail, 'headerCut'>): string | null {
  return m.headerCut ? "This message's header was too long and was cut: some of its fields are not shown." : null;
}

/** The warning banner's line while folded: the first reason and how many more there are. */
export function foldedReasons(reasons: Reason[]): string {
  if (reasons.length === 0) return '';
  const more = reasons.length - 1;
  if (more === 0) return reasons[0].label;
  return `${reasons[0].label}, and ${more} more ${more >= 2 ? 'reasons' : 'reason'}`;
}

/** Typed text as HTML paragraphs: split at blank lines, "&" and "<" escaped, line feeds as <br>. */
export function textToHtml(text: string): string {
  return text
    .split(/\n{2,}/)
    .filter((p) => p.length > 0)
    .map((p) => `<p>${p.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/\n/g, '<br>')}</p>`)
    .join('');
}

export interface PlainPiece {
  text: string;
  link: boolean;
}

const PLAIN_LINK = /https?:\/\/[^\s<>"')\]]+/g;

/** Plain text cut into links (http and https addresses) and the text between them. */
export function plainPieces(text: string): PlainPiece[] {
  const out: PlainPiece[] = [];
  let at = 0;
  for (const m of text.matchAll(PLAIN_LINK)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index), link: false });
    out.push({ text: m[0], link: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at), link: false });
  return out;
}

/** The text before the first empty line, when that line starts after the first character; else all. */
export function headersOf(source: string): string {
  // A source that starts with a line break has no header block.
  if (/^\r?\n/.test(source)) return source;
  const m = /\r?\n\r?\n/.exec(source);
  return m ? source.slice(0, m.index) : source;
}
