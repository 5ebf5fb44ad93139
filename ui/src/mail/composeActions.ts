// The composing actions the reading pane calls: reply, quick reply, editing a
// server draft and following links. The store's own composing actions take
// over when they are part of it; until then links open through the core and
// the other actions do what the page can without a composer.
// TODO(compose): remove once the store carries reply, quickReply, editDraft and openLink.
import { api, errorText } from '../api/client';
import { appStore, type Draft } from '../store/app';
import { composeHooks } from '../frame/compose';

type Actions = {
  reply?: (kind: 'reply' | 'reply-all' | 'forward', html?: string) => void | Promise<void>;
  quickReply?: (text: string) => Promise<void>;
  editDraft?: () => void | Promise<void>;
  openLink?: (url: string) => void | Promise<void>;
};

const store = () => appStore.getState() as unknown as Actions;

export function reply(kind: 'reply' | 'reply-all' | 'forward', html = ''): void {
  const own = store().reply;
  if (own) void own(kind, html);
  else composeHooks.reply(kind);
}

export async function quickReply(text: string): Promise<void> {
  const own = store().quickReply;
  if (!own) throw new Error('Replying works once the composer is part of the page.');
  await own(text);
}

export function editDraft(): void {
  void store().editDraft?.();
}

/** The address part of a mail link, for the stand-in draft. */
function mailTo(url: string): string {
  const address = url.trim().slice('mailto:'.length).split('?')[0];
  try {
    return decodeURIComponent(address);
  } catch {
    return address;
  }
}

export function openLink(url: string): void {
  const own = store().openLink;
  if (own) {
    void own(url);
    return;
  }
  const s = appStore.getState();
  if (/^mailto:/i.test(url.trim())) {
    const accountId = s.detail?.accountId ?? s.accounts[0]?.id;
    if (accountId == null) return;
    const draft: Draft = {
      id: null, accountId, to: mailTo(url), cc: '', bcc: '', subject: '', html: '', quote: '',
      inReplyTo: '', references: '', attachments: [],
    };
    appStore.setState({ draft });
    return;
  }
  api.openLink(url).catch((e) => s.showToast(errorText(e)));
}
