// Sample mail for the browser preview. Dates are relative to the moment the
// page loads so the list's day groups read naturally.
import type { Account, Folder, FolderRole, MessageDetail, Rule, Signature, SignatureDefaults } from './types';

export interface SampleMessage extends MessageDetail {
  thread: string;
}

export const sampleAccounts: Account[] = [
  { id: 1, address: 'maya.lindqvist@gmail.com', displayName: 'Maya Lindqvist', kind: 'gmail', authServer: 'mx.google.com' },
  { id: 2, address: 'maya@lindqvist-studio.se', displayName: 'Maya Lindqvist', kind: 'imap', authServer: 'mail.lindqvist-studio.se' },
  { id: 3, address: 'm.lindqvist@northfield.edu', displayName: 'Maya Lindqvist', kind: 'imap', authServer: 'mx.northfield.edu' },
];

const ROLES: [FolderRole, string][] = [
  ['inbox', 'Inbox'], ['sent', 'Sent'], ['drafts', 'Drafts'], ['trash', 'Trash'],
  ['junk', 'Junk'], ['archive', 'Archive'],
];
const CUSTOM = ['Receipts', 'Clients', 'Coursework'];

export function sampleFolders(): Folder[] {
  const folders: Folder[] = [];
  let id = 1;
  sampleAccounts.forEach((a, i) => {
    for (const [role, name] of ROLES) {
      folders.push({ id: id++, accountId: a.id, name, role, favorite: role === 'inbox' && i === 0, unread: 0, parentId: null });
    }
    folders.push({ id: id++, accountId: a.id, name: CUSTOM[i], role: 'custom', favorite: false, unread: 0, parentId: null });
  });
  return folders;
}

/** Folder id of an account's folder with the given role in the layout above. */
export function folderOf(accountId: number, role: FolderRole | 'custom'): number {
  const index = role === 'custom' ? 6 : ROLES.findIndex(([r]) => r === role);
  return (accountId - 1) * 7 + 1 + index;
}

const PASS = (server: string) => `id=${server};spf=pass;dkim=pass;dmarc=pass`;

interface Row {
  acct: number;
  role: FolderRole | 'custom';
  name: string;
  from: string;
  subject: string;
  body: string;
  hoursAgo: number;
  unread?: boolean;
  flagged?: boolean;
  pinned?: boolean;
  other?: boolean;
  files?: [string, string, number][];
  auth?: string;
  unsub?: 'one-click' | 'mail' | 'link';
  cats?: string[];
  /** HTML as the core would store it; otherwise made from the body. */
  html?: string;
  thread?: string;
}

// A newsletter with a picture from the web, a tracking pixel and tagged links.
const PAPERLEAF_HTML = '<p>Our editors picked five novels for the long evenings ahead.</p>'
  + '<p><img src="https://images.paperleaf-books.com/covers/autumn.jpg" alt="Five book covers" width="480"></p>'
  + '<p><a href="https://paperleaf-books.com/picks?utm_source=newsletter&amp;utm_medium=email&amp;id=41">See the picks</a>'
  + ' · Members get free delivery this week.</p>'
  + '<img src="https://paperleaf-books.com/o.gif?u=7f3a" width="1" height="1" alt="">';

// A forged bank notice: its link shows one site and leads to another, and one host imitates the bank's letters.
const NORDBANK_HTML = '<p>Confirm your details within 24 hours or your account will be closed.</p>'
  + '<p><a href="https://nordbank-verify.co/login">https://www.nordbank.com/login</a></p>'
  + '<p><a href="https://xn--nrdbank-9ig.com/help">Help centre</a></p>';

const rows: Row[] = [
  { acct: 1, role: 'inbox', name: 'Jonas Berg', from: 'jonas.berg@fjordline-design.com', subject: 'Moodboard for the spring catalogue', body: 'Hi Maya,\n\nI pinned the first round of references for the spring catalogue. The warm greys work better than I expected.\n\nCan we talk it through on Thursday?\n\nJonas', hoursAgo: 0.5, unread: true, pinned: true, cats: ['Blue'], thread: 'moodboard' },
  { acct: 1, role: 'inbox', name: 'Aino Virtanen', from: 'aino@virtanen.fi', subject: 'Dinner on Saturday?', body: 'We are making the mushroom pie again. Come at seven if you can!', hoursAgo: 2, unread: true },
  { acct: 1, role: 'inbox', name: 'Paperleaf Books', from: 'news@paperleaf-books.com', subject: 'Five new titles for your reading list', body: 'Our editors picked five novels for the long evenings ahead. Members get free delivery this week.', hoursAgo: 5, other: true, unsub: 'one-click', html: PAPERLEAF_HTML },
  { acct: 1, role: 'inbox', name: 'Tomás Ortega', from: 'tomas.ortega@gmail.com', subject: 'Photos from the hike', body: 'Here are the best ones. The one at the ridge is my favourite.', hoursAgo: 26, files: [['ridge.jpg', 'image/jpeg', 2_411_000], ['lake.jpg', 'image/jpeg', 1_874_000]] },
  { acct: 1, role: 'inbox', name: 'Nordbank Security', from: 'security@nordbank-verify.co', subject: 'Your account has been suspended', body: 'Confirm your details within 24 hours or your account will be closed.', hoursAgo: 30, unread: true, auth: 'id=mx.google.com;spf=fail;dkim=fail;dmarc=fail', html: NORDBANK_HTML },
  { acct: 1, role: 'inbox', name: 'Jonas Berg', from: 'jonas.berg@fjordline-design.com', subject: 'Re: Moodboard for the spring catalogue', body: 'One more thing: the printer needs the final files by the 20th.', hoursAgo: 0.2, unread: true, thread: 'moodboard' },
  { acct: 1, role: 'inbox', name: 'Trailhead Outfitters', from: 'hello@trailhead-outfitters.com', subject: 'Your order has shipped', body: 'Order 48213 is on its way. Track it with the link in your account.', hoursAgo: 70, other: true, unsub: 'link' },
  { acct: 1, role: 'inbox', name: 'Grandma Elsa', from: 'elsa.lindqvist@telia.se', subject: 'Recipe you asked for', body: 'Cardamom buns: 500 g flour, 75 g sugar, 2 tsp cardamom, 50 g yeast, 5 dl milk, 150 g butter.', hoursAgo: 24 * 9, flagged: true },
  { acct: 1, role: 'inbox', name: 'Chess Club Weekly', from: 'digest@chessclub-weekly.org', subject: 'This week: the endgame puzzle', body: 'White to move and win in three.', hoursAgo: 24 * 40, other: true, unsub: 'mail' },
  { acct: 1, role: 'sent', name: 'Maya Lindqvist', from: 'maya.lindqvist@gmail.com', subject: 'Re: Dinner on Saturday?', body: 'Wonderful, I will bring dessert.', hoursAgo: 1 },
  { acct: 1, role: 'archive', name: 'Aino Virtanen', from: 'aino@virtanen.fi', subject: 'Summer cabin dates', body: 'The cabin is free from the 3rd to the 17th of July.', hoursAgo: 24 * 200 },
  { acct: 1, role: 'junk', name: 'Prize Center', from: 'winner@prize-center.biz', subject: 'You have won!', body: 'Claim your reward today.', hoursAgo: 50, other: true },
  { acct: 1, role: 'custom', name: 'Trailhead Outfitters', from: 'receipts@trailhead-outfitters.com', subject: 'Receipt for order 48213', body: 'Total paid: 129.00 EUR.', hoursAgo: 72, files: [['receipt-48213.pdf', 'application/pdf', 48_310]] },
  { acct: 2, role: 'inbox', name: 'Clara Weiss', from: 'clara@weiss-architekten.de', subject: 'Signage for the new office', body: 'Dear Maya,\n\nThe drawings are attached. We would like a proposal by Friday.\n\nBest regards,\nClara', hoursAgo: 3, unread: true, flagged: true, files: [['floorplan.pdf', 'application/pdf', 1_201_113]], cats: ['Orange'] },
  { acct: 2, role: 'inbox', name: 'Ravi Menon', from: 'ravi@menon-consulting.in', subject: 'Invoice 2024-118', body: 'Thanks for the quick turnaround. Invoice attached.', hoursAgo: 28, files: [['invoice-2024-118.pdf', 'application/pdf', 88_004]] },
  { acct: 2, role: 'inbox', name: 'Studio Printworks', from: 'orders@studio-printworks.com', subject: 'Proof ready for approval', body: 'Your proof is ready. Please approve it before noon tomorrow.', hoursAgo: 48, unread: true, pinned: true },
  { acct: 2, role: 'inbox', name: 'Design Weekly', from: 'newsletter@designweekly.net', subject: 'Type trends of the year', body: 'Variable fonts everywhere, and the return of the serif.', hoursAgo: 24 * 4, other: true, unsub: 'one-click' },
  { acct: 2, role: 'inbox', name: 'Clara Weiss', from: 'clara@weiss-architekten.de', subject: 'Re: Signage for the new office', body: 'Also: the lobby wall is 4.2 m wide.', hoursAgo: 2, thread: 'signage', unread: true },
  { acct: 2, role: 'sent', name: 'Maya Lindqvist', from: 'maya@lindqvist-studio.se', subject: 'Quote for the signage', body: 'Please find my quote attached.', hoursAgo: 24 * 3 },
  { acct: 2, role: 'archive', name: 'Ravi Menon', from: 'ravi@menon-consulting.in', subject: 'Kick-off notes', body: 'Notes from our kick-off call are below.', hoursAgo: 24 * 500 },
  { acct: 2, role: 'trash', name: 'Cloud Storage', from: 'noreply@cloudbox-storage.com', subject: 'Your storage is almost full', body: 'Upgrade to keep your files safe.', hoursAgo: 24 * 12, other: true },
  { acct: 2, role: 'custom', name: 'Clara Weiss', from: 'clara@weiss-architekten.de', subject: 'Contract signed', body: 'The signed contract is attached.', hoursAgo: 24 * 60, files: [['contract.pdf', 'application/pdf', 310_992]] },
  { acct: 3, role: 'inbox', name: 'Prof. Adebayo Okafor', from: 'a.okafor@northfield.edu', subject: 'Thesis draft comments', body: 'Maya, chapter three reads well. See my comments in the margins.', hoursAgo: 6, unread: true, files: [['chapter3-comments.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 204_800]] },
  { acct: 3, role: 'inbox', name: 'Northfield Library', from: 'library@northfield.edu', subject: 'Books due next week', body: 'Two items on your account are due on Monday.', hoursAgo: 24 * 2, other: true },
  { acct: 3, role: 'inbox', name: 'Lena Fischer', from: 'lena.fischer@northfield.edu', subject: 'Study group moved to room B12', body: 'Same time, different room.', hoursAgo: 24 * 5 },
  { acct: 3, role: 'inbox', name: 'Student Union', from: 'events@union.northfield.edu', subject: 'Winter ball tickets', body: 'Tickets go on sale on Friday.', hoursAgo: 24 * 400, other: true, unsub: 'mail' },
  { acct: 3, role: 'sent', name: 'Maya Lindqvist', from: 'm.lindqvist@northfield.edu', subject: 'Re: Thesis draft comments', body: 'Thank you, I will revise it this week.', hoursAgo: 4 },
  { acct: 3, role: 'custom', name: 'Prof. Adebayo Okafor', from: 'a.okafor@northfield.edu', subject: 'Reading list', body: 'Start with the first three papers.', hoursAgo: 24 * 90, flagged: true },
];

function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function sampleMessages(nowMs: number, folders: Folder[]): SampleMessage[] {
  return rows.map((r, i) => {
    const account = sampleAccounts[r.acct - 1];
    const folderId = folderOf(r.acct, r.role);
    const folder = folders.find((f) => f.id === folderId)!;
    const id = i + 1;
    return {
      id,
      accountId: r.acct,
      folderId,
      folderName: folder.name,
      accountAddress: account.address,
      fromName: r.name,
      fromAddress: r.from,
      to: r.role === 'sent' ? 'Recipient' : account.displayName,
      subject: r.subject,
      preview: r.body.replace(/\s+/g, ' ').slice(0, 140),
      date: Math.floor((nowMs - r.hoursAgo * 3_600_000) / 1000),
      unread: !!r.unread,
      flagged: !!r.flagged,
      pinned: !!r.pinned,
      focused: !r.other,
      hasAttachment: !!r.files?.length,
      categories: r.cats ?? [],
      snoozedUntil: null,
      auth: r.auth ?? PASS(account.authServer ?? ''),
      cc: '',
      html: r.html ?? r.body.split('\n\n').map((p) => `<p>${escapeHtml(p).replace(/\n/g, '<br>')}</p>`).join(''),
      plain: r.body,
      attachments: (r.files ?? []).map(([name, mimeType, size]) => ({ name, mimeType, size })),
      messageIdHeader: `sample-${id}@preview.invalid`,
      references: null,
      toAddresses: `${account.displayName} <${account.address}>`,
      ccAddresses: '',
      unsubscribe: r.unsub ?? null,
      unsubscribeTo: r.unsub ? r.from : null,
      headerCut: false,
      thread: r.thread ?? `t${id}`,
    };
  });
}

export const sampleSignatures: Signature[] = [
  { id: 1, name: 'Studio', html: '<p>Maya Lindqvist<br>Lindqvist Studio · Graphic design</p>', layout: 'text', image: '' },
  { id: 2, name: 'Short', html: '<p>— Maya</p>', layout: 'text', image: '' },
  { id: 3, name: 'University', html: '<p>Maya Lindqvist<br>MA student, Northfield University</p>', layout: 'text', image: '' },
];

export const sampleSignatureDefaults: SignatureDefaults[] = [
  { accountId: 2, newId: 1, replyId: 2 },
  { accountId: 3, newId: 3, replyId: 3 },
];

export const sampleRules: Rule[] = [
  { id: 1, name: 'Receipts', enabled: true, fromContains: 'receipts@', subjectContains: '', action: 'move', target: 'Receipts' },
];
