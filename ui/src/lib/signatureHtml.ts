// The HTML of a signature with its picture, shared by the composer's preview,
// the Signatures page and the message that is sent.
import type { Signature } from '../api/types';

/** Content id of the signature picture inside a sent message. */
export const SIGNATURE_CID = 'signature-image';
export const PICTURE_WIDTH_LEFT = 96;
export const PICTURE_WIDTH_ABOVE = 160;

export function hasPicture(s: Pick<Signature, 'image' | 'layout'>): boolean {
  return s.image !== '' && s.layout !== 'text';
}

const attr = (v: string) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

function picture(src: string, width: number): string {
  return `<img src="${attr(src)}" width="${width}" alt="" style="display:block;border:0">`;
}

/** The signature as HTML; the picture's address is its data URL unless another is given. */
export function signatureHtml(s: Signature, src: string = s.image): string {
  if (!hasPicture(s)) return s.html;
  if (s.layout === 'above') {
    return `<div style="margin-bottom:8px">${picture(src, PICTURE_WIDTH_ABOVE)}</div>${s.html}`;
  }
  return '<table cellpadding="0" cellspacing="0" border="0"><tr>'
    + `<td style="padding-right:14px;vertical-align:top">${picture(src, PICTURE_WIDTH_LEFT)}</td>`
    + `<td style="vertical-align:top">${s.html}</td></tr></table>`;
}
