// The composer's entry points used by the shortcuts. The composing actions
// register here when they are part of the page; until then the keys are taken
// but do nothing.
export const composeHooks: {
  compose: () => void;
  reply: (kind: 'reply' | 'reply-all' | 'forward') => void;
} = {
  compose: () => {},
  reply: () => {},
};
