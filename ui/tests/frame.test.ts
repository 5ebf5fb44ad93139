import { describe, expect, it } from 'vitest';
import { appearance, bodyWeight, fontStack } from '../src/frame/theme';
import { clamp, ARROW_STEP, FOLDER_PANE } from '../src/frame/layout';
import { countdownText, secondsLeft } from '../src/frame/notice';
import { isMacAgent, shortcutFor, SHORTCUTS, type KeyPress, type ShortcutState } from '../src/frame/shortcuts';
import windowKeys from './fixtures/window-keys.json';
import { contextMenuPosition } from '../src/controls/menuModel';
import { categoryColour } from '../src/controls/categories';

describe('appearance', () => {
  it.each([
    [undefined, '', '"Inter Variable", system-ui, sans-serif'],
    ['comic', '', '"Inter Variable", system-ui, sans-serif'],
    ['nunito', '', '"Nunito Variable", system-ui, sans-serif'],
    ['system', 'Cantarell', '"Cantarell", system-ui, sans-serif'],
    ['system', '', 'system-ui, sans-serif'],
    ['system', 'Odd"Font\\', '"OddFont", system-ui, sans-serif'],
  ])('font %s with desktop font %s', (font, family, want) => {
    expect(fontStack(font, family)).toBe(want);
  });

  it.each([['system', true, '300'], ['system', false, '400'], ['inter', true, '400']])(
    'weight for %s, light %s', (font, light, want) => {
      expect(bodyWeight(font, light)).toBe(want);
    });

  it.each([
    [{}, { theme: null, density: 'cozy', textSize: '15px', rootSize: '17px' }],
    [{ theme: 'system', text_size: '17' }, { theme: null, textSize: '17px', rootSize: '19px' }],
    [{ theme: 'dark', density: 'compact', text_size: '14' }, { theme: 'dark', density: 'compact', rootSize: '16px' }],
    [{ theme: 'light', density: 'roomy', text_size: 'huge' }, { theme: 'light', density: 'roomy', rootSize: '17px' }],
  ])('settings %o', (settings, want) => {
    expect(appearance(settings, { family: '', light: false })).toMatchObject(want);
  });
});

describe('dividers and the notice', () => {
  it('keeps widths within their bounds', () => {
    expect(clamp(352 + ARROW_STEP, FOLDER_PANE.min, FOLDER_PANE.max)).toBe(360);
    expect(clamp(220 - 500, FOLDER_PANE.min, FOLDER_PANE.max)).toBe(160);
  });

  it.each([
    [10_000, 'Sending in 10 seconds'],
    [9_001, 'Sending in 10 seconds'],
    [1_000, 'Sending in 1 second'],
    [1, 'Sending in 1 second'],
    [0, 'Sending…'],
    [-4_000, 'Sending…'],
  ])('%i ms before sending reads %s', (ms, want) => {
    expect(countdownText(secondsLeft(1_000_000 + ms, 1_000_000))).toBe(want);
  });
});

describe('shortcuts', () => {
  const key = (k: string, over: Partial<KeyPress> = {}): KeyPress => ({
    key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, inField: false, ...over,
  });
  const state = (over: Partial<ShortcutState> = {}): ShortcutState => ({
    isMac: false, overlayOpen: false, composerOpen: false, hasOpenMessage: true, hasTargets: true,
    noticeHasAction: true, ...over,
  });
  const ctrl = { ctrlKey: true };

  it.each([
    ['Ctrl+N', key('n', ctrl), state(), 'compose'],
    ['Ctrl+N while typing', key('N', { ...ctrl, inField: true }), state(), 'compose'],
    ['Ctrl+N in a dialog', key('n', ctrl), state({ overlayOpen: true }), null],
    ['Cmd+N on a Mac', key('n', { metaKey: true }), state({ isMac: true }), 'compose'],
    ['Ctrl+N on a Mac', key('n', ctrl), state({ isMac: true }), null],
    ['Ctrl+Shift+R', key('R', { ...ctrl, shiftKey: true }), state(), 'reply-all'],
    ['Ctrl+R', key('r', ctrl), state(), 'reply'],
    ['Ctrl+R without a message', key('r', ctrl), state({ hasOpenMessage: false }), null],
    ['Ctrl+F', key('f', ctrl), state(), 'forward'],
    ['Ctrl+Z', key('z', ctrl), state(), 'undo'],
    ['Ctrl+Z without an action', key('z', ctrl), state({ noticeHasAction: false }), null],
    ['Ctrl+Q', key('q', ctrl), state(), 'mark-read'],
    ['Cmd+Q on a Mac is the system\'s', key('q', { metaKey: true }), state({ isMac: true }), null],
    ['Ctrl+U', key('u', ctrl), state(), 'mark-unread'],
    ['Delete', key('Delete'), state(), 'delete'],
    ['Delete without targets', key('Delete'), state({ hasTargets: false }), null],
    ['Delete while typing in search', key('Delete', { inField: true }), state(), null],
    ['Delete with the composer open', key('Delete'), state({ composerOpen: true }), null],
    ['Ctrl+Delete', key('Delete', ctrl), state(), null],
    ['Backspace', key('Backspace'), state(), 'archive'],
    ['Alt+Backspace', key('Backspace', { altKey: true }), state(), null],
    ['Insert', key('Insert'), state(), 'flag'],
    ['Arrow Down', key('ArrowDown'), state(), 'next'],
    ['Arrow Up', key('ArrowUp'), state({ hasOpenMessage: false }), 'previous'],
    ['Shift+Arrow Up', key('ArrowUp', { shiftKey: true }), state(), 'previous'],
    ['a plain letter', key('j'), state(), null],
    ['Ctrl+K', key('k', ctrl), state(), 'search'],
    ['Ctrl+E while typing', key('e', { ...ctrl, inField: true }), state(), 'search'],
    ['Ctrl+K with the composer open', key('K', ctrl), state({ composerOpen: true }), 'search'],
    ['Ctrl+K in a dialog', key('k', ctrl), state({ overlayOpen: true }), null],
    ['Ctrl+Alt+K', key('k', { ...ctrl, altKey: true }), state(), null],
    ['Cmd+K on a Mac', key('k', { metaKey: true }), state({ isMac: true }), 'search'],
    ['Ctrl+R in the mail frame', key('r', { ...ctrl, inFrame: true }), state(), 'reply'],
    ['Ctrl+N in the mail frame', key('n', { ...ctrl, inFrame: true }), state(), 'compose'],
    ['Ctrl+K in the mail frame', key('k', { ...ctrl, inFrame: true }), state(), 'search'],
    ['Delete in the mail frame', key('Delete', { inFrame: true }), state(), 'delete'],
    ['Arrow Down in the mail frame scrolls the mail', key('ArrowDown', { inFrame: true }), state(), null],
    ['Arrow Up in the mail frame scrolls the mail', key('ArrowUp', { inFrame: true }), state(), null],
    ['Ctrl+C in the mail frame copies', key('c', { ...ctrl, inFrame: true }), state(), null],
  ])('%s', (_name, k, s, want) => {
    expect(shortcutFor(k, s)).toBe(want);
  });

  // The core holds the input typed after each shortcut the page takes from
  // inside the mail's frame until the page has had it, and hands them over
  // from the frame under these names: the core's test reads the same file.
  it('are the keys the core holds input behind', () => {
    const chords = SHORTCUTS.filter((r) => !r.frameScrolls).map((r) => ({ key: r.key, ctrl: r.mod, shift: !!r.shift }));
    expect(windowKeys.shortcuts).toEqual(chords);
    for (const c of windowKeys.shortcuts) {
      expect(shortcutFor(key(c.key, { ctrlKey: c.ctrl, shiftKey: c.shift }), state()), c.key).not.toBeNull();
    }
    for (const t of windowKeys.text) {
      for (const shiftKey of [false, true]) expect(shortcutFor(key(t, { shiftKey }), state()), t).toBeNull();
    }
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15', false],
    ['something mac-like', true],
  ])('%s is a Mac: %s', (ua, want) => {
    expect(isMacAgent(ua)).toBe(want);
  });
});

describe('menus and categories', () => {
  it.each([
    ['50 px from the right edge starts 230 px from it', 1150, 100, 3, { left: 970, top: 100 }],
    ['ten entries near the bottom move up', 300, 700, 10, { left: 300, top: 424 }],
    ['room enough stays at the pointer', 100, 100, 4, { left: 100, top: 100 }],
  ])('%s', (_name, x, y, n, want) => {
    expect(contextMenuPosition(x, y, n, 1200, 760)).toEqual(want);
  });

  it.each([['Red', '#e5484d'], ['Purple', '#8e6ad8'], ['Pink', '#999'], ['red', '#999']])(
    '%s is drawn %s', (name, want) => {
      expect(categoryColour(name)).toBe(want);
    });
});
