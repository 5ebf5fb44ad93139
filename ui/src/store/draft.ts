// The draft record and the pure rules that fill it: subjects, recipients,
// threading headers, the reply quote, the forward block, mail links and the
// HTML that is sent.
import type { AttachmentName, InlineImage, LocalDraft, MessageDetail, OutgoingDraft, Signature } from '../api/types';
import { fromUnix, shortDate, time } from '../lib/format';
import { entryAddress, mailboxEntry, sameAddress, splitAddressList } from '../lib/addressList';
import { hasPicture, signatureHtml, SIGNATURE_CID } from '../lib/signatureHtml';
import { scrubForQuote } from './replyScrub';

export interface ForwardItem {
  index: number;
  name: string;
  size: number;
}

export interface Forwarded {
  messageId: number;
  items: ForwardItem[];
}

export interface Draft {
  /** Set once the draft has been saved; absent or null before. */
  id?: number | null;
  accountId: number;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  html: string;
  quote: string;
  inReplyTo: string | null;
  references: string | null;
  attachments: string[];
  /** The mail's names of files taken from a message whose names on disk are others. */
  attachmentNames?: AttachmentName[];
  isReply: boolean;
  forwarded?: Forwarded;
  /** The Message-ID of the server draft this one replaces. */
  messageId?: string | null;
  /**
   * Set on a message taken up again (reopened from the outbox, or a server
   * draft edited), which carries its own signature: the composer adds none
   * of its own unless one is chosen. The HTML of that signature when it was
   * kept apart from the text (a message sent from here), else empty (the
   * signature, if any, is part of the text).
   */
  ownSignature?: string;
  /**
   * The pictures a message taken up again shows, named by "cid:" in its text,
   * its own signature or its quote.
   */
  inlineImages?: InlineImage[];
  updatedAt?: number;
}

export type StoredDraft = Draft & { id: number; updatedAt: number };

export function newDraft(accountId: number, fields: Partial<Draft> = {}): Draft {
  return {
    to: '', cc: '', bcc: '', subject: '', html: '', quote: '', inReplyTo: null, references: null,
    attachments: [], isReply: false, ...fields, accountId: fields.accountId ?? accountId,
  };
}

/** A draft record as the core lists it, or none when its content is not a draft. */
export function storedDraft(d: LocalDraft): StoredDraft | null {
  try {
    const content = JSON.parse(d.content);
    if (!content || typeof content !== 'object') return null;
    return { ...content, id: d.id, accountId: d.accountId, updatedAt: d.updatedAt } as StoredDraft;
  } catch {
    return null;
  }
}

/** The saved content of a draft: every field but `id` and `messageId`, as JSON. */
export function savedContent(d: Draft): string {
  const { id: _id, messageId: _messageId, ...rest } = d;
  return JSON.stringify(rest);
}

export function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** Every CR LF pair and lone CR as a line feed: mail keeps CR LF, and a CR left in HTML is sent as a stray "=0D". */
const normaliseLineEnds = (text: string) => text.replace(/\r\n?/g, '\n');

const paragraph = (text: string) => `<p>${escapeHtml(text).replace(/\n/g, '<br>')}</p>`;

/**
 * Plain text as body HTML: paragraphs at blank lines, line breaks inside
 * them; `dropBlank` leaves out paragraphs of blanks only, `trim` trims each.
 */
export function textToHtml(text: string, dropBlank = false, trim = false): string {
  return normaliseLineEnds(text)
    .split(/\n{2,}/)
    .map((p) => (trim ? p.trim() : p))
    .filter((p) => !dropBlank || p.trim() !== '')
    .map(paragraph)
    .join('');
}

/** Plain text as one paragraph, every line feed a line break. */
export function textToOneParagraph(text: string): string {
  return paragraph(normaliseLineEnds(text));
}

/** The sender as an entry of a recipient list; a name holding a comma stays whole, quoted. */
export function senderAsRecipient(m: Pick<MessageDetail, 'fromName' | 'fromAddress'>): string {
  return mailboxEntry(m.fromName ?? '', m.fromAddress);
}

export function withPrefix(prefix: 'Re' | 'Fw', subject: string): string {
  return subject.toLowerCase().startsWith(`${prefix.toLowerCase()}:`) ? subject : `${prefix}: ${subject}`;
}

export function replyReferences(m: Pick<MessageDetail, 'references' | 'messageIdHeader'>): string | null {
  const parts = [m.references, m.messageIdHeader].filter((p) => p && p.length > 0);
  return parts.length === 0 ? null : parts.join(' ');
}

/**
 * Splits each address list into its entries, drops every entry whose address
 * is the own address (the whole address as the core reads it, ignoring case:
 * ann@x.org is not joann@x.org, "a,b"@x.org is not "c,d"@x.org, and an own
 * address inside a name does not count) and every later entry for an address
 * already listed in `seen`. An entry the core would refuse stays, so that
 * sending names it.
 */
export function cleanReplyAll(lists: string[], own: string, seen = new Set<string>()): string {
  return lists
    .flatMap(splitAddressList)
    .filter((e) => {
      const address = entryAddress(e);
      if (address === null) return true;
      if (own.trim() !== '' && sameAddress(address, own)) return false;
      const key = address.toLowerCase();
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
    .join(', ');
}

// How elements break the text taken from HTML: a paragraph's kind stands
// between blank lines, a line's kind on lines of its own; the cells of a
// row are spaced.
const PARAGRAPHS = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'table', 'ul', 'ol', 'dl',
  'hr', 'figure', 'address', 'section', 'article', 'header', 'footer', 'aside', 'nav', 'main', 'fieldset']);
const LINES = new Set(['div', 'li', 'tr', 'dt', 'dd', 'caption', 'center', 'figcaption', 'details', 'summary',
  'form', 'legend', 'option']);
const CELLS = new Set(['td', 'th']);
const UNREAD = new Set(['script', 'style', 'template', 'head', 'title', 'noscript']);

/**
 * The text of HTML as a reader sees it, read from a detached document: runs
 * of white space as one blank (kept inside "pre"), a line break for each
 * "br", line-like elements on lines of their own, paragraph-like ones
 * between blank lines.
 */
export function htmlText(html: string): string {
  if (typeof DOMParser === 'undefined') return html.replace(/<[^>]*>/g, ' ');
  let out = '';
  // The break asked for before the next text: none, a blank, 1 or 2 line feeds.
  let pending: ' ' | 1 | 2 | null = null;
  const write = (text: string, pre: boolean) => {
    if (pending === ' ') {
      if (out !== '' && !/\s$/.test(out)) out += ' ';
    } else if (pending !== null && out !== '') {
      out = out.replace(/ +$/, '');
      const have = /\n*$/.exec(out)![0].length;
      out += '\n'.repeat(Math.max(0, pending - have));
    }
    pending = null;
    out += pre || (out !== '' && !/\s$/.test(out)) ? text : text.replace(/^ /, '');
  };
  const ask = (brk: ' ' | 1 | 2) => {
    if (pending === null || pending === ' ' || (brk !== ' ' && brk > pending)) pending = brk;
  };
  const walk = (node: Node, pre: boolean) => {
    if (node.nodeType === Node.TEXT_NODE) {
      const text = pre ? node.nodeValue ?? '' : (node.nodeValue ?? '').replace(/[ \t\n\r\f]+/g, ' ');
      if (text !== '' && (pre || text !== ' ' || pending === null)) write(text, pre);
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const name = (node as Element).localName;
    if (UNREAD.has(name)) return;
    if (name === 'br') {
      write('\n', true);
      return;
    }
    const brk = PARAGRAPHS.has(name) ? 2 : LINES.has(name) ? 1 : CELLS.has(name) ? ' ' : null;
    if (brk !== null) ask(brk);
    for (const child of Array.from(node.childNodes)) walk(child, pre || name === 'pre');
    if (brk !== null) ask(brk);
  };
  walk(new DOMParser().parseFromString(html, 'text/html').body, false);
  return normaliseLineEnds(out);
}

export const QUOTE_STYLE = 'margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea';

/**
 * The quote of a reply. Its first line is read by the recipients, later and
 * elsewhere: the date is written out in full (never "Today"), and a sender
 * without a name is named by the address.
 */
export function replyQuote(m: MessageDetail): string {
  const d = fromUnix(m.date);
  const who = (m.fromName ?? '').trim() || m.fromAddress.trim();
  const head = `On ${shortDate(d)}, ${time(d)}${who ? `, ${escapeHtml(who)}` : ''} wrote:`;
  const body = m.html ? scrubForQuote(m.html) : textToOneParagraph(m.plain);
  return `<p>${head}</p><blockquote style="${QUOTE_STYLE}">${body}</blockquote>`;
}

const forwardDateFormat = () => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

export function forwardBlock(m: MessageDetail): string {
  const from = m.fromName && m.fromName !== m.fromAddress
    ? `${escapeHtml(m.fromName)} &lt;${escapeHtml(m.fromAddress)}&gt;`
    : escapeHtml(m.fromAddress);
  const date = forwardDateFormat().format(fromUnix(m.date));
  const head = `<p>---------- Forwarded message ----------<br>From: ${from}<br>Date: ${escapeHtml(date)}`
    + `<br>Subject: ${escapeHtml(m.subject)}<br>To: ${escapeHtml(m.to)}</p>`;
  const text = m.plain.trim() !== '' ? m.plain : htmlText(m.html ?? '').trim();
  return head + textToHtml(text, false, true);
}

// Mail links (RFC 6068), read with the limits below so that a link cannot
// smuggle header lines or unbounded text into the composer.
export const MAILTO_SUBJECT_MAX = 300;
export const MAILTO_BODY_MAX = 5000;
export const MAILTO_LIST_MAX = 1000;

export interface MailLink {
  to: string;
  cc: string;
  subject: string;
  body: string;
}

export const isMailLink = (text: string) => /^mailto:/i.test(text.trim());

/** Percent-decoding that keeps "+"; malformed escapes leave the piece as it was. */
function decodePiece(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

const SHAPE = /^[^\s@]+@[^\s@]+$/;

/** Whether the text is one bare address: a name, "@" and a domain, without spaces. */
export const hasAddressShape = (text: string) => SHAPE.test(text);

/** Cleans a list of addresses: header-breaking characters out, only name@domain entries kept. */
export function cleanAddressList(entries: string[]): string {
  return entries
    .flatMap(splitAddressList)
    .map((e) => e.replace(/[\r\n\t<>"]/g, '').trim())
    .filter(hasAddressShape)
    .join(', ')
    .slice(0, MAILTO_LIST_MAX);
}

export function parseMailLink(link: string): MailLink {
  const rest = link.trim().slice('mailto:'.length);
  const q = rest.indexOf('?');
  const addressPart = q < 0 ? rest : rest.slice(0, q);
  const query = q < 0 ? '' : rest.slice(q + 1);
  const to = [decodePiece(addressPart)];
  const cc: string[] = [];
  let subject = '';
  let body = '';
  for (const piece of query.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const key = decodePiece(eq < 0 ? piece : piece.slice(0, eq)).toLowerCase();
    const value = decodePiece(eq < 0 ? '' : piece.slice(eq + 1));
    if (key === 'to') to.push(value);
    else if (key === 'cc') cc.push(value);
    else if (key === 'subject' && subject === '') {
      subject = value.replace(/[\r\n]+/g, ' ').trim().slice(0, MAILTO_SUBJECT_MAX);
    } else if (key === 'body' && body === '') {
      body = normaliseLineEnds(value).slice(0, MAILTO_BODY_MAX);
    }
  }
  return { to: cleanAddressList(to), cc: cleanAddressList(cc), subject, body };
}

/**
 * The HTML sent: the body, the signature, then the quote; empty parts left
 * out. The signature is the one chosen, else the draft's own.
 */
export function sentHtml(d: Pick<Draft, 'html' | 'quote' | 'ownSignature'>, signature: Signature | null): string {
  let html = d.html;
  const sig = signature
    ? signatureHtml(signature, hasPicture(signature) ? `cid:${SIGNATURE_CID}` : undefined)
    : d.ownSignature ?? '';
  if (sig !== '') html += `<br><div>${sig}</div>`;
  if (d.quote) html += `<br>${d.quote}`;
  return html;
}

/**
 * The inline pictures that go with the HTML sent: the chosen signature's, and
 * the draft's own that the HTML still shows.
 */
function sentPictures(d: Pick<Draft, 'inlineImages'>, signature: Signature | null, html: string): InlineImage[] {
  const chosen = signature && hasPicture(signature) ? [{ cid: SIGNATURE_CID, dataUrl: signature.image }] : [];
  const own = (d.inlineImages ?? [])
    .filter((p) => !chosen.some((c) => c.cid === p.cid) && html.includes(`"cid:${p.cid}"`));
  return [...chosen, ...own];
}

const PICTURE_DATA = /^data:image\/(png|jpeg|gif);base64,[A-Za-z0-9+/]*={0,2}$/;

/** The draft's pictures that can be drawn, by the address the HTML names them with ("cid:" and the id). */
export function pictureData(pictures: readonly InlineImage[] | undefined): Map<string, string> {
  return new Map((pictures ?? []).filter((p) => PICTURE_DATA.test(p.dataUrl)).map((p) => [`cid:${p.cid}`, p.dataUrl]));
}

/** The draft's own signature as the composer shows it: its pictures from their data. */
export function ownSignaturePreview(d: Pick<Draft, 'ownSignature' | 'inlineImages'>): string {
  let html = d.ownSignature ?? '';
  for (const [source, data] of pictureData(d.inlineImages)) html = html.split(`"${source}"`).join(`"${data}"`);
  return html;
}

/** The name an attached file is shown and sent with: the mail's, else the file's own. */
export function attachmentName(d: Pick<Draft, 'attachmentNames'>, path: string): string {
  const named = (d.attachmentNames ?? []).find((n) => n.path === path && n.name !== '');
  return named ? named.name : path.split(/[/\\]/).pop() || path;
}

export function outgoingDraft(d: Draft, signature: Signature | null, sendAt: number): OutgoingDraft {
  const items = d.forwarded?.items ?? [];
  const names = (d.attachmentNames ?? []).filter((n) => d.attachments.includes(n.path));
  const html = sentHtml(d, signature);
  return {
    accountId: d.accountId,
    to: d.to,
    cc: d.cc,
    bcc: d.bcc,
    subject: d.subject,
    html,
    inReplyTo: d.inReplyTo,
    references: d.references,
    attachments: d.attachments,
    forwarded: d.forwarded && items.length > 0
      ? { messageId: d.forwarded.messageId, indexes: items.map((i) => i.index) }
      : null,
    inlineImages: sentPictures(d, signature, html),
    sendAt,
    // A saved draft being sent: the message keeps the draft's Message-ID, which
    // is how the draft's copies on the server are recognised as replaced.
    draftId: d.id ?? null,
    ...(names.length > 0 ? { attachmentNames: names } : {}),
  };
}

/** "Today 8:00" for today, else the long detail form: "14 Dec 2026, 8:00". */
export function scheduledWhen(sendAt: number, now = new Date()): string {
  const d = fromUnix(sendAt);
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? `Today ${time(d)}` : `${shortDate(d)}, ${time(d)}`;
}
