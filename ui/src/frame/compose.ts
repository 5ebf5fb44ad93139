// The composer's entry points for the shortcuts, the sidebar, the list and the
// reading pane: each acts on the message given, or the open one.
import { errorText } from '../api/client';
import type { MessageDetail } from '../api/types';
import { appStore } from '../store/app';

export const reply = (detail?: MessageDetail | null) => appStore.getState().reply('reply', '', detail);
export const replyAll = (detail?: MessageDetail | null) => appStore.getState().reply('reply-all', '', detail);
export const forward = (detail?: MessageDetail | null) => appStore.getState().reply('forward', '', detail);
/** Sends the text as a reply at once; a failure reaches the caller. */
export const quickReply = (text: string, detail?: MessageDetail | null) => appStore.getState().quickReply(text, detail);

export const composeHooks: {
  compose: () => void;
  reply: (kind: 'reply' | 'reply-all' | 'forward') => void;
  openDraft: (id: number) => void;
  deleteDraft: (id: number) => void;
} = {
  compose: () => appStore.getState().compose(),
  reply: (kind) => appStore.getState().reply(kind),
  openDraft: (id) => appStore.getState().openDraft(id),
  deleteDraft: (id) => {
    appStore.getState().deleteDraft(id).catch((e) => appStore.getState().showToast(errorText(e)));
  },
};
