// The composing actions the reading pane calls: reply, quick reply, editing a
// server draft and following links, all through the application store.
import { appStore } from '../store/app';

export function reply(kind: 'reply' | 'reply-all' | 'forward', html = ''): void {
  appStore.getState().reply(kind, html);
}

export function quickReply(text: string): Promise<void> {
  return appStore.getState().quickReply(text);
}

export function editDraft(): void {
  void appStore.getState().editDraft();
}

export function openLink(url: string): void {
  void appStore.getState().openLink(url);
}
