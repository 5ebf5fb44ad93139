// The composer's entry points used by the shortcuts, the sidebar and the list.
// The composing actions register here when they are part of the page; until
// then the keys and buttons are taken but do nothing.
export const composeHooks: {
  compose: () => void;
  reply: (kind: 'reply' | 'reply-all' | 'forward') => void;
  openDraft: (id: number) => void;
  deleteDraft: (id: number) => void;
} = {
  compose: () => {},
  reply: () => {},
  openDraft: () => {},
  deleteDraft: () => {},
};
