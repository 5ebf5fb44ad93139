// Which of the store's dialogs show after one is opened or closed.
import { describe, expect, it } from 'vitest';
import { stackDialog, type DialogName } from '../src/store/app';

type Shown = [DialogName | null, DialogName | null];

describe('the dialog stack', () => {
  it.each<[string, Shown, DialogName | null, Shown]>([
    ['Settings opens alone', [null, null], 'settings', ['settings', null]],
    ['the add-account dialog from Settings lies over it', ['settings', null], 'add-account', ['add-account', 'settings']],
    ['closing it goes back to Settings', ['add-account', 'settings'], null, ['settings', null]],
    ['its "Settings" link goes back to Settings too', ['add-account', 'settings'], 'settings', ['settings', null]],
    ['closing Settings closes everything', ['settings', null], null, [null, null]],
    ['the add-account dialog from the window opens alone', [null, null], 'add-account', ['add-account', null]],
    ['its "Settings" link replaces it', ['add-account', null], 'settings', ['settings', null]],
    ['closing it alone closes everything', ['add-account', null], null, [null, null]],
  ])('%s', (_, [dialog, dialogUnder], open, expected) => {
    const next = stackDialog({ dialog, dialogUnder }, open);
    expect([next.dialog, next.dialogUnder]).toEqual(expected);
  });
});
