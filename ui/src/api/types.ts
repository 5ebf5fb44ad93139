// Records exchanged with the core, in the camelCase form the command handler uses.

export interface Account {
  id: number;
  address: string;
  displayName: string;
  kind: 'imap' | 'gmail';
  /** The receiving server whose sender checks are trusted; null until one has been learned. */
  authServer: string | null;
}

export type Security = 'tls' | 'starttls' | 'none';

export interface ServerSettings {
  host: string;
  port: number;
  security: Security;
  username: string;
}

export interface NewAccount {
  address: string;
  displayName: string;
  password: string;
  imap?: ServerSettings | null;
  smtp?: ServerSettings | null;
}

export type FolderRole = 'inbox' | 'sent' | 'drafts' | 'trash' | 'junk' | 'archive' | 'custom';

export interface Folder {
  id: number;
  accountId: number;
  name: string;
  role: FolderRole;
  favorite: boolean;
  unread: number;
  /** The folder it is shown under (its server path lies inside that one's); null at the top. */
  parentId: number | null;
}

export interface MessageSummary {
  id: number;
  accountId: number;
  folderId: number;
  folderName: string;
  accountAddress: string;
  fromName: string;
  fromAddress: string;
  to: string;
  subject: string;
  preview: string;
  date: number;
  unread: boolean;
  flagged: boolean;
  pinned: boolean;
  focused: boolean;
  hasAttachment: boolean;
  categories: string[];
  snoozedUntil: number | null;
  /** The sender check text; null until the message's headers have been read for it. */
  auth: string | null;
}

export interface Attachment {
  name: string;
  mimeType: string;
  size: number;
}

export interface MessageDetail extends MessageSummary {
  cc: string;
  /** The cleaned HTML body; null when the message has none. */
  html: string | null;
  plain: string;
  attachments: Attachment[];
  messageIdHeader: string | null;
  references: string | null;
  /** The To and Cc addresses as one comma-separated text each (see lib/addressList.ts). */
  toAddresses: string;
  ccAddresses: string;
  unsubscribe: 'one-click' | 'mail' | 'link' | null;
  unsubscribeTo: string | null;
  /** Its header block was too long and was read cut, so some of its fields are not shown. */
  headerCut: boolean;
}

export interface Contact {
  name: string;
  address: string;
}

export interface Progress {
  accountId: number;
  phase: 'folders' | 'headers' | 'bodies' | 'idle' | 'error';
  done: number;
  total: number;
  message: string;
}

export interface LocalDraft {
  id: number;
  accountId: number;
  content: string;
  updatedAt: number;
}

export interface DraftContent {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  html: string;
  quote: string;
  inReplyTo: string;
  references: string;
  attachments: string[];
  attachmentNames?: AttachmentName[];
}

/** The mail's name of an attached file whose name on disk is another (too long for the file system). */
export interface AttachmentName {
  path: string;
  name: string;
}

export interface ForwardedFiles {
  messageId: number;
  indexes: number[];
}

export interface InlineImage {
  cid: string;
  dataUrl: string;
  /** The picture's file name, when it has one. */
  name?: string;
}

export interface OutgoingDraft {
  accountId: number;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  html: string;
  inReplyTo?: string | null;
  references?: string | null;
  attachments?: string[];
  forwarded?: ForwardedFiles | null;
  inlineImages?: InlineImage[];
  sendAt: number;
  /** The stored draft being sent: the message keeps its Message-ID. */
  draftId?: number | null;
  /** The names the attachments are sent with where the file's name is another. */
  attachmentNames?: AttachmentName[];
}

export interface Signature {
  id: number;
  name: string;
  html: string;
  layout: 'text' | 'left' | 'above';
  image: string;
}

export interface SignatureDefaults {
  accountId: number;
  newId: number | null;
  replyId: number | null;
}

export interface Rule {
  id: number;
  name: string;
  enabled: boolean;
  fromContains: string;
  subjectContains: string;
  action: 'move' | 'category' | 'flag' | 'read' | 'delete';
  target: string;
}

export type DateFilter = 'any' | 'past-year' | 'older-1y' | 'older-2y' | 'custom';

export interface SearchFilters {
  accountId: number | null;
  hasAttachment: boolean;
  date: DateFilter;
  after: number | null;
  before: number | null;
}

/**
 * A button press, told ahead of its event (event "press-made"): the display
 * server's time of it in milliseconds (counted in 32 bits), where it is in the
 * page's pixels, and the button as mouse events number it.
 */
export interface PressMade {
  time: number;
  x: number;
  y: number;
  button: number;
}

/** A key press nothing in the page took (event "unhandled-key"), named as keyboard events name keys. */
export interface UnhandledKey {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  meta: boolean;
}

export interface SendFailed {
  id: number;
  subject: string;
  error: string;
}

/** A message in the outbox that no server has accepted yet. */
export interface OutboxItem {
  id: number;
  accountId: number;
  to: string;
  subject: string;
  /** Unix seconds. */
  sendAt: number;
  attempts: number;
  lastError: string | null;
}

export interface Available {
  version: string;
  notes: string;
  how: 'install' | 'system' | 'download';
  package: string;
}

export interface AppInfo {
  version: string;
  schemaVersion: number;
  dataDir: string;
  cipher: string;
  systemFont: string;
  systemFontLight: boolean;
}

export interface FlagChange {
  unread?: boolean | null;
  flagged?: boolean | null;
  pinned?: boolean | null;
}

export type MoveTarget = { folderId: number; role?: undefined } | { role: string; folderId?: undefined };
