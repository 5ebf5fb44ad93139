// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { api } from '../src/api/client';
import type { Account, Available } from '../src/api/types';
import { appStore } from '../src/store/app';
import { OnboardingLayers } from '../src/settings/OnboardingLayers';
import { AboutPage } from '../src/settings/AboutPage';
import { forgetForm } from '../src/settings/addAccount';
import { account, deferred } from './fakeClient';

const initial = appStore.getState();
const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });
const type = (label: string | RegExp, value: string) =>
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

let settingWrites: [string, string][];

beforeEach(() => {
  forgetForm();
  settingWrites = [];
  act(() => appStore.setState({
    ...initial,
    accounts: [],
    settings: {},
    // The store's own loading is tested elsewhere; here it only records.
    refresh: vi.fn(async () => undefined),
    setSetting: vi.fn(async (key: string, value: string) => {
      settingWrites.push([key, value]);
      appStore.setState({ settings: { ...appStore.getState().settings, [key]: value } });
    }),
  }, true));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('add-account dialog', () => {
  const PASSWORD = 'correct horse';

  /** The dialog open with an IMAP account typed in; `add_account` answers when the test says. */
  function openTyped() {
    const answer = deferred<Account>();
    vi.spyOn(api, 'addAccount').mockReturnValue(answer.promise);
    render(<OnboardingLayers />);
    act(() => appStore.getState().openAddAccount());
    type('Email address', 'ann@example.org');
    type('Password', 'pw');
    return answer;
  }

  it('shows a refused sign-in, keeps what was typed, then adds the account and forgets the password', async () => {
    const answers = [deferred<Account>(), deferred<Account>()];
    const add = vi.spyOn(api, 'addAccount').mockImplementation(() => answers[add.mock.calls.length - 1].promise);
    const log = vi.spyOn(console, 'error');
    render(<OnboardingLayers />);
    act(() => appStore.getState().openAddAccount());
    expect(document.activeElement).toBe(screen.getByLabelText('Email address'));
    type('Email address', 'ann@Example.org');
    type('Password', 'wrong');
    expect(screen.getByLabelText('Incoming server (IMAP)')).toHaveProperty('value', 'imap.example.org');

    press('Add account');
    expect(screen.getByRole('button', { name: 'Checking…' })).toBeTruthy();
    press('Checking…');
    expect(add).toHaveBeenCalledTimes(1);
    await act(async () => answers[0].reject('The server refused the sign-in: [AUTHENTICATIONFAILED] Invalid credentials'));
    expect(screen.getByRole('alert').textContent).toBe('The server refused the sign-in: [AUTHENTICATIONFAILED] Invalid credentials');
    expect(screen.getByLabelText('Email address')).toHaveProperty('value', 'ann@Example.org');
    expect(screen.getByRole('button', { name: 'Add account' })).toBeTruthy();

    type('Password', PASSWORD);
    press('Add account');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(add.mock.calls[1][0]).toMatchObject({ address: 'ann@Example.org', password: PASSWORD, smtp: { host: 'smtp.example.org' } });
    await act(async () => answers[1].resolve(account(7)));
    await flush();

    expect(appStore.getState().refresh).toHaveBeenCalledTimes(1);
    expect(appStore.getState().dialog).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    // The password outlives the request nowhere: not in the store, browser storage or a log.
    expect(JSON.stringify(appStore.getState())).not.toContain(PASSWORD);
    expect(localStorage.length + sessionStorage.length).toBe(0);
    expect(JSON.stringify(log.mock.calls)).not.toContain(PASSWORD);
    act(() => appStore.getState().openAddAccount());
    expect(screen.getByLabelText('Email address')).toHaveProperty('value', '');
  });

  it('remembers the form but not the password across closings; a request still running closes whatever dialog is open when it succeeds', async () => {
    const answer = openTyped();
    fireEvent.keyDown(screen.getByLabelText('Email address'), { key: 'Escape' });
    expect(appStore.getState().dialog).toBeNull();

    act(() => appStore.getState().openAddAccount());
    expect(screen.getByLabelText('Email address')).toHaveProperty('value', 'ann@example.org');
    expect(screen.getByLabelText('Password')).toHaveProperty('value', '');
    type('Password', 'pw');
    fireEvent.submit(screen.getByLabelText('Email address').closest('form')!);
    press('Cancel');
    act(() => appStore.getState().setDialog('settings'));
    await act(async () => answer.resolve(account(2)));
    await flush();
    expect(appStore.getState().dialog).toBeNull();
  });

  it('does not show the failure of a request whose dialog was closed', async () => {
    const answer = openTyped();
    press('Add account');
    press('Close');
    await act(async () => answer.reject('That account is already added.'));
    act(() => appStore.getState().openAddAccount());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Add account' })).toBeTruthy();
  });

  it("offers Google's browser sign-in, which asks for the client ID in Settings first", async () => {
    const signIn = vi.spyOn(api, 'googleSignIn').mockReturnValue(new Promise(() => {}));
    render(<OnboardingLayers />);
    act(() => appStore.getState().openAddAccount());
    fireEvent.click(screen.getByRole('radio', { name: 'Google' }));
    expect(screen.getByRole('radio', { name: 'Google' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.queryByLabelText('Password')).toBeNull();
    type('Email address', 'ann@gmail.com');
    press('Add account');
    expect(screen.getByRole('alert').textContent).toBe('Paste the app password you created in your Google account.');
    press('Advanced: sign in with Google instead');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('dialog').textContent).toContain('This way needs your own Google client ID, entered first in Settings.');
    press('Sign in with Google');
    expect(signIn).toHaveBeenCalledWith('ann@gmail.com', '');
    expect(screen.getByRole('button', { name: 'Waiting for the browser…' })).toBeTruthy();
    press('Settings');
    expect(appStore.getState()).toMatchObject({ dialog: 'settings', settingsPage: 'accounts' });
  });
});

describe('welcome screens', () => {
  const step = () => screen.getByRole('group', { name: /^Step / }).getAttribute('aria-label');

  it('walks through every step, asks for the usage count and finishes', async () => {
    render(<OnboardingLayers />);
    act(() => appStore.getState().setWelcome(true));
    expect(screen.getByRole('dialog', { name: 'Welcome to Quillmere' })).toBeTruthy();
    expect(step()).toBe('Step 1 of 4: Welcome');
    press(/Get started/);
    expect(step()).toBe('Step 2 of 4: Account');
    press('Do this later');
    expect(step()).toBe('Step 3 of 4: Look');
    const next = screen.getByRole('button', { name: /Continue/ });
    expect(next).toHaveProperty('disabled', true);
    expect(screen.getByRole('status').textContent).toBe('Answer above to continue');
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    fireEvent.click(screen.getByRole('radio', { name: 'No, thanks' }));
    expect(next).toHaveProperty('disabled', false);
    fireEvent.click(screen.getByRole('radio', { name: 'Count me in' }));
    expect(screen.getByRole('radio', { name: 'Count me in' })).toHaveProperty('checked', true);
    press('See what is sent');
    expect(screen.getByText('The system, such as ubuntu-24')).toBeTruthy();
    press(/Continue/);
    expect(step()).toBe('Step 4 of 4: Ready');
    expect(screen.getByText('Add an account any time from Settings, under Accounts.')).toBeTruthy();
    expect(screen.getByText('Ctrl K')).toBeTruthy();
    press('Open my inbox');
    expect(settingWrites).toEqual([['theme', 'dark'], ['usage_stats', 'off'], ['usage_stats', 'on'], ['onboarded', 'yes']]);
    expect(appStore.getState().welcome).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('skipping leaves the usage count unanswered', () => {
    render(<OnboardingLayers />);
    act(() => appStore.getState().setWelcome(true));
    press('Skip');
    expect(settingWrites).toEqual([['onboarded', 'yes']]);
  });

  it('opens the dialog with the kind chosen and moves on once an account is added on the Account step', () => {
    act(() => appStore.setState({ accounts: [account(1), account(2)] }));
    render(<OnboardingLayers />);
    act(() => appStore.getState().setWelcome(true));
    press(/Get started/);
    expect(screen.getByText('2 accounts added')).toBeTruthy();
    expect(screen.getByRole('button', { name: /Continue/ })).toBeTruthy();
    press(/^Gmail/);
    expect(screen.getByRole('radio', { name: 'Google' }).getAttribute('aria-checked')).toBe('true');
    expect(step()).toBe('Step 2 of 4: Account');
    act(() => appStore.setState({ accounts: [account(1), account(2), account(3)], dialog: null }));
    expect(step()).toBe('Step 3 of 4: Look');
    // Back to the Account step stays there; a further account moves on again.
    press('Back');
    expect(step()).toBe('Step 2 of 4: Account');
    expect(screen.getByText('3 accounts added')).toBeTruthy();
    act(() => appStore.setState({ accounts: [account(1), account(2), account(3), account(4)] }));
    expect(step()).toBe('Step 3 of 4: Look');
  });
});

describe('About page', () => {
  const offer = (over: Partial<Available> = {}): Available =>
    ({ version: '0.2.0', notes: 'Faster search.', how: 'install', package: 'appimage', ...over });

  beforeEach(() => {
    vi.spyOn(api, 'appInfo').mockResolvedValue({
      version: '0.1.12', schemaVersion: 9, dataDir: '/home/ann/.local/share/org.quillmere.app',
      cipher: '4.6.1 community', systemFont: '', systemFontLight: false,
    });
  });

  it('shows the version and the database, and checks for updates', async () => {
    const answers = [deferred<Available | null>(), deferred<Available | null>(), deferred<Available | null>()];
    let n = 0;
    vi.spyOn(api, 'checkUpdate').mockImplementation(() => answers[n++].promise);
    render(<AboutPage />);
    await flush();
    expect(screen.getByText('Version 0.1.12')).toBeTruthy();
    expect(screen.getByText('/home/ann/.local/share/org.quillmere.app/quillmere.db')).toBeTruthy();
    expect(screen.getByText("Encrypted with SQLCipher 4.6.1. The key is in your system's password store.")).toBeTruthy();
    expect(screen.getByText('Quillmere looks for a new version a few times a day.')).toBeTruthy();

    press('Check now');
    expect(screen.getByText('Checking…')).toBeTruthy();
    await act(async () => answers[0].resolve(null));
    expect(screen.getByText('Version 0.1.12 is the newest.')).toBeTruthy();

    press('Check now');
    await act(async () => answers[1].reject('Could not reach the update server.'));
    expect(screen.getByRole('alert').textContent).toBe('Could not reach the update server.');
    expect(screen.getByText('Quillmere looks for a new version a few times a day.')).toBeTruthy();

    press('Check now');
    await act(async () => answers[2].resolve(offer({ notes: '' })));
    expect(appStore.getState().update).toEqual(offer({ notes: '' }));
    expect(screen.getByRole('status').textContent).toContain('Version 0.2.0 is available');
    expect(screen.queryByText('Faster search.')).toBeNull();
  });

  it('installs once however often it is pressed, and offers the download page after a failure', async () => {
    const answer = deferred<null>();
    const install = vi.spyOn(api, 'installUpdate').mockReturnValue(answer.promise);
    act(() => appStore.setState({ update: offer() }));
    render(<AboutPage />);
    await flush();
    expect(screen.getByText('Faster search.')).toBeTruthy();
    press('Install and restart');
    press('Installing…');
    expect(install).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Open the download page' })).toBeNull();
    await act(async () => answer.reject('The update could not be installed: the signature does not match.'));
    expect(screen.getByRole('alert').textContent).toBe('The update could not be installed: the signature does not match.');
    expect(screen.getByRole('button', { name: 'Install and restart' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open the download page' })).toBeTruthy();
  });

  it.each([
    ['system', 'deb', 'sudo apt update && sudo apt install --only-upgrade quillmere', false],
    ['system', 'rpm', 'sudo dnf upgrade quillmere', false],
    ['system', 'flatpak', null, true],
    ['download', 'other', null, true],
  ] as const)('an offer to %s a %s copy', async (how, pkg, command, download) => {
    act(() => appStore.setState({ update: offer({ how, package: pkg }) }));
    render(<AboutPage />);
    await flush();
    expect(screen.queryByRole('button', { name: 'Install and restart' })).toBeNull();
    expect(screen.queryByText(command ?? 'no command')?.tagName ?? null).toBe(command ? 'CODE' : null);
    expect(!!screen.queryByRole('button', { name: 'Open the download page' })).toBe(download);
  });

  it('copies the system command and reads "Copied" for 1500 ms', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    act(() => appStore.setState({ update: offer({ how: 'system', package: 'deb' }) }));
    render(<AboutPage />);
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    press('Copy');
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(writeText).toHaveBeenCalledWith('sudo apt update && sudo apt install --only-upgrade quillmere');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(async () => { await vi.advanceTimersByTimeAsync(1499); });
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(async () => { await vi.advanceTimersByTimeAsync(1); });
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });

  it('without AppInfo shows the preview line and no database rows; the welcome screens start again', async () => {
    vi.spyOn(api, 'appInfo').mockRejectedValue('Command app_info not found');
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    act(() => appStore.setState({ dialog: 'settings' }));
    render(<AboutPage />);
    await flush();
    expect(log).toHaveBeenCalledWith('app_info failed', 'Command app_info not found');
    expect(screen.getByText('Browser preview on sample mail')).toBeTruthy();
    expect(screen.queryByText('Mail database')).toBeNull();
    press('Show the welcome screens again');
    expect(appStore.getState()).toMatchObject({ welcome: true, dialog: null });
  });
});
