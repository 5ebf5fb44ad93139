// Every sample of the core's records (fixtures/core-records.json, written by
// the core's own writers) must be a value of the page's type for it, and hold
// no member the page's type lacks. The compiler checks this file with the
// page's (`npm run build`), and coreRecords.test.ts runs the same check.
import fixture from './fixtures/core-records.json';
import type * as T from '../src/api/types';

/** The page's type with its string literal unions widened to text, as JSON gives them. */
type Loose<V> = V extends string ? string
  : V extends (infer U)[] ? Loose<U>[]
    : V extends object ? { [K in keyof V]: Loose<V[K]> }
      : V;

/** True, or the names of members the core sends that the page's type lacks. */
type NoExtra<S, P> = [Exclude<keyof S, keyof P>] extends [never] ? true : { notInPageType: Exclude<keyof S, keyof P> };

type R = typeof fixture.records;

/** The page's type of each record the core sends that the page reads. */
interface PageTypes {
  Account: T.Account;
  Folder: T.Folder;
  MessageSummary: T.MessageSummary;
  MessageDetail: T.MessageDetail;
  Contact: T.Contact;
  LocalDraft: T.LocalDraft;
  Signature: T.Signature;
  SignatureDefaults: T.SignatureDefaults;
  Progress: T.Progress;
  AppInfo: T.AppInfo;
  Rule: T.Rule;
  Available: T.Available;
  SendFailed: T.SendFailed;
  OutboxItem: T.OutboxItem;
  UnhandledKey: T.UnhandledKey;
  PressMade: T.PressMade;
}

export const asPageTypes: { [K in keyof PageTypes]: Loose<PageTypes[K]>[] } = fixture.records;

export const eventsAsPageTypes: {
  'mail-changed': number[];
  'sync-progress': Loose<T.Progress>[];
  'send-failed': Loose<T.SendFailed>[];
  'sent-copy-failed': Loose<T.SendFailed>[];
  'send-held': Loose<T.SendFailed>[];
  'update-available': (Loose<T.Available> | null)[];
  'unhandled-key': Loose<T.UnhandledKey>[];
  'press-made': Loose<T.PressMade>[];
} = fixture.events;

export const noExtraMembers: { [K in keyof PageTypes]: NoExtra<R[K][number], PageTypes[K]> } = {
  Account: true, Folder: true, MessageSummary: true, MessageDetail: true, Contact: true, LocalDraft: true,
  Signature: true, SignatureDefaults: true, Progress: true, AppInfo: true, Rule: true, Available: true,
  SendFailed: true, OutboxItem: true, UnhandledKey: true, PressMade: true,
};
