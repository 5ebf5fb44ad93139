// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { appStore } from '../src/store/app';
import { api } from '../src/api/client';
import { SettingsDialog } from '../src/settings/SettingsDialog';
import { AppearancePage } from '../src/settings/AppearancePage';
import { SyncPage } from '../src/settings/SyncPage';
import { PrivacyPage } from '../src/settings/PrivacyPage';
import { NotificationsPage } from '../src/settings/NotificationsPage';
import { AccountsPage } from '../src/settings/AccountsPage';
import { RulesPage } from '../src/settings/RulesPage';
import type { Rule } from '../src/api/types';
import { account, deferred } from './fakeClient';

const initial = appStore.getState();
let setSetting: ReturnType<typeof vi.fn>;
let refresh: ReturnType<typeof vi.fn>;

beforeEach(() => {
  setSetting = vi.fn(async (key: string, value: string) => {
    appStore.setState({ settings: { ...appStore.getState().settings, [key]: value } });
  });
  refresh = vi.fn(async () => undefined);
  appStore.setState({ ...initial, setSetting, refresh, settings: {}, accounts: [], progress: {} } as never);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  appStore.setState(initial, true);
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const group = (name: string) => screen.getByRole('radiogroup', { name });
const checked = (name: string) =>
  within(group(name)).getAllByRole('radio').filter((r) => r.getAttribute('aria-checked') === 'true').map((r) => r.textContent);

// Every chip of every page and the value it writes.
const PAGES: Record<string, () => React.ReactNode> = {
  'Sync and storage': SyncPage, Appearance: AppearancePage, Privacy: PrivacyPage, Notifications: NotificationsPage,
};

const CHIPS: [string, string, string, [string, string][]][] = [
  ['Sync and storage', 'Keep message text on this computer', 'body_days',
    [['All mail', '0'], ['Last 2 years', '730'], ['Last year', '365'], ['Last 3 months', '90']]],
  ['Appearance', 'Font', 'font', [['Inter', 'inter'], ['Nunito (rounded)', 'nunito'], ["This computer's font", 'system']]],
  ['Appearance', 'Text size', 'text_size', [['Small', '14'], ['Medium', '15'], ['Large', '16'], ['Larger', '17']]],
  ['Appearance', 'Time format', 'time_format', [['24-hour (15:05)', '24'], ['AM / PM (3:05 PM)', '12']]],
  ['Appearance', 'Theme', 'theme', [['Match system', 'system'], ['Light', 'light'], ['Dark', 'dark']]],
  ['Appearance', 'Focused inbox', 'focused_inbox', [['Split into Focused and Other', 'on'], ['One list', 'off']]],
  ['Appearance', 'Message list density', 'density', [['Roomy', 'roomy'], ['Cozy', 'cozy'], ['Compact', 'compact']]],
  ['Appearance', 'Undo send', 'undo_seconds', [['Off', '0'], ['5 seconds', '5'], ['10 seconds', '10'], ['30 seconds', '30']]],
  ['Privacy', 'Remove trackers from mail', 'block_trackers', [['On', 'on'], ['Off', 'off']]],
  ['Privacy', 'Warn about suspicious mail', 'phishing_warnings', [['On', 'on'], ['Off', 'off']]],
  ['Privacy', 'Company logos for well-known senders', 'brand_logos', [['On', 'on'], ['Off', 'off']]],
  ['Privacy', 'Look for new versions', 'update_check', [['On', 'on'], ['Off', 'off']]],
  ['Privacy', 'Anonymous usage count', 'usage_stats', [['On', 'on'], ['Off', 'off']]],
  ['Notifications', 'Desktop notification when new mail arrives in Focused', 'notifications', [['On', 'on'], ['Off', 'off']]],
  ['Notifications', 'When the window is closed', 'close_to_tray', [['Keep running in the tray', 'on'], ['Quit Quillmere', 'off']]],
  ['Notifications', 'When you log in to this computer', 'start_at_login', [['Start Quillmere in the tray', 'on'], ['Do not start Quillmere', 'off']]],
];

describe('option groups', () => {
  it.each(CHIPS)('%s: "%s" writes %s', (page, label, key, chips) => {
    const Page = PAGES[page];
    render(<Page />);
    expect(within(group(label)).getAllByRole('radio').map((r) => r.textContent)).toEqual(chips.map(([l]) => l));
    for (const [chip, value] of chips) {
      fireEvent.click(within(group(label)).getByRole('radio', { name: chip }));
      expect(setSetting).toHaveBeenLastCalledWith(key, value);
      expect(checked(label)).toEqual([chip]);
    }
  });

  it('shows a stored value it does not know as the default and writes nothing until a chip is pressed', () => {
    appStore.setState({ settings: { text_size: '22', theme: 'sepia', undo_seconds: '7', density: 'tight', usage_stats: 'yes' } });
    render(<><AppearancePage /><PrivacyPage /></>);
    expect(checked('Text size')).toEqual(['Medium']);
    expect(checked('Theme')).toEqual(['Match system']);
    expect(checked('Undo send')).toEqual(['10 seconds']);
    expect(checked('Message list density')).toEqual(['Cozy']);
    expect(checked('Anonymous usage count')).toEqual(['Off']);
    expect(setSetting).not.toHaveBeenCalled();
    expect(appStore.getState().settings.text_size).toBe('22');
  });

  it('moves along a group with the arrow keys, writing as it goes', () => {
    render(<AppearancePage />);
    const size = group('Text size');
    const medium = within(size).getByRole('radio', { name: 'Medium' });
    expect(medium.tabIndex).toBe(0);
    fireEvent.keyDown(medium, { key: 'ArrowRight' });
    expect(setSetting).toHaveBeenLastCalledWith('text_size', '16');
    fireEvent.keyDown(size, { key: 'ArrowLeft' });
    fireEvent.keyDown(size, { key: 'ArrowLeft' });
    fireEvent.keyDown(size, { key: 'ArrowLeft' });
    expect(setSetting).toHaveBeenLastCalledWith('text_size', '17');
  });

  it('keeps the shown value when the core refuses the write', async () => {
    setSetting.mockImplementation(async (key: string, value: string) => {
      appStore.setState({ settings: { ...appStore.getState().settings, [key]: value } });
      throw new Error('disk full');
    });
    render(<NotificationsPage />);
    fireEvent.click(screen.getByRole('radio', { name: 'Quit Quillmere' }));
    await flush();
    expect(checked('When the window is closed')).toEqual(['Quit Quillmere']);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('privacy lists', () => {
  it('unblocks one entry and writes the rest in order; image senders likewise', () => {
    appStore.setState({ settings: {
      blocked_senders: '["a@x.org","@spam.example",7,"b@y.org"]', image_senders: '["news@shop.example"]',
    } });
    render(<PrivacyPage />);
    const blocked = screen.getByRole('list', { name: 'Blocked senders' });
    expect(within(blocked).getAllByRole('listitem').map((li) => li.firstChild!.textContent))
      .toEqual(['a@x.org', 'Everyone at spam.example', 'b@y.org']);
    fireEvent.click(within(blocked).getByRole('button', { name: 'Unblock Everyone at spam.example' }));
    expect(setSetting).toHaveBeenLastCalledWith('blocked_senders', '["a@x.org","b@y.org"]');
    fireEvent.click(within(blocked).getByRole('button', { name: 'Unblock b@y.org' }));
    expect(setSetting).toHaveBeenLastCalledWith('blocked_senders', '["a@x.org"]');
    fireEvent.click(screen.getByRole('button', { name: 'Remove news@shop.example' }));
    expect(setSetting).toHaveBeenLastCalledWith('image_senders', '[]');
    expect(screen.getByText('No senders yet.')).toBeTruthy();
  });

  it('reads an unreadable list as empty', () => {
    appStore.setState({ settings: { blocked_senders: 'a@x.org\nb@y.org' } });
    render(<PrivacyPage />);
    expect(screen.getByText('Nobody is blocked.')).toBeTruthy();
    expect(screen.getByText('No senders yet.')).toBeTruthy();
  });
});

describe('accounts page', () => {
  it('asks before removing; Keep changes nothing; a failed removal keeps the row with the error', async () => {
    appStore.setState({ accounts: [account(1), account(2)] });
    const removal = deferred<null>();
    const remove = vi.spyOn(api, 'removeAccount').mockReturnValue(removal.promise);
    render(<AccountsPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove user2@example.org' }));
    expect(screen.getByText('Remove from this computer?')).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Remove user2@example.org' }).getAttribute('aria-describedby'))
      .toBe('account-removal-note');
    fireEvent.click(screen.getByRole('button', { name: 'Keep' }));
    expect(screen.queryByText('Remove from this computer?')).toBeNull();
    expect(remove).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Remove user2@example.org' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(remove).toHaveBeenCalledWith(2);
    expect(screen.getByText('Removing…')).toBeTruthy();
    await act(async () => removal.reject('The database is locked.'));
    expect(screen.queryByText('Removing…')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('The database is locked.');
    expect(screen.getByText('Remove from this computer?')).toBeTruthy();
    expect(screen.getByText('user2@example.org')).toBeTruthy();
    expect(refresh).not.toHaveBeenCalled();
  });

  it('a removal that succeeds closes the question and reloads', async () => {
    appStore.setState({ accounts: [account(1)] });
    vi.spyOn(api, 'removeAccount').mockResolvedValue(null);
    render(<AccountsPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove user1@example.org' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove' })));
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Remove from this computer?')).toBeNull();
  });

  it('reorders by arrow keys with every id, ignores moves past either end, and shows a refusal', async () => {
    appStore.setState({ accounts: [account(1), account(2), account(3)] });
    const reorder = vi.spyOn(api, 'reorderAccounts').mockResolvedValue(null);
    render(<AccountsPage />);
    const handle = (id: number) => screen.getByRole('button', { name: `Move user${id}@example.org. Drag it, or press the up or down arrow.` });
    await act(async () => fireEvent.keyDown(handle(1), { key: 'ArrowUp' }));
    expect(reorder).not.toHaveBeenCalled();
    await act(async () => fireEvent.keyDown(handle(1), { key: 'ArrowDown' }));
    expect(reorder).toHaveBeenLastCalledWith([2, 1, 3]);
    expect(appStore.getState().accounts.map((a) => a.id)).toEqual([2, 1, 3]);
    expect(refresh).toHaveBeenCalledTimes(1);
    reorder.mockRejectedValueOnce(new Error('The order could not be saved.'));
    await act(async () => fireEvent.keyDown(handle(3), { key: 'ArrowUp' }));
    expect(reorder).toHaveBeenLastCalledWith([2, 3, 1]);
    expect(screen.getByRole('alert').textContent).toBe('The order could not be saved.');
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('has no handles and no reorder hint with one account', () => {
    appStore.setState({ accounts: [{ ...account(1), kind: 'gmail', authServer: '' }] });
    render(<AccountsPage />);
    expect(screen.queryByRole('button', { name: /^Move / })).toBeNull();
    expect(screen.queryByText(/Drag an account/)).toBeNull();
    expect(screen.getByText('Google')).toBeTruthy();
    expect(screen.getByText('Sender checks: still learning which server makes them')).toBeTruthy();
  });

  it('stores the Google client ID and secret exactly as typed', () => {
    render(<AccountsPage />);
    fireEvent.change(screen.getByLabelText('Client ID'), { target: { value: ' 123-abc.apps.googleusercontent.com ' } });
    expect(setSetting).toHaveBeenLastCalledWith('google_client_id', ' 123-abc.apps.googleusercontent.com ');
    fireEvent.change(screen.getByLabelText('Client secret'), { target: { value: '  s3cret ' } });
    expect(setSetting).toHaveBeenLastCalledWith('google_client_secret', '  s3cret ');
    expect((screen.getByLabelText('Client secret') as HTMLInputElement).value).toBe('  s3cret ');
  });
});

const stored: Rule = {
  id: 4, name: 'Receipts', enabled: true, fromContains: 'shop@', subjectContains: '', action: 'move', target: 'Receipts',
};

describe('rules page', () => {
  it('shows the answer to the latest request, not a late answer to an earlier one', async () => {
    const first = deferred<Rule[]>();
    const second = deferred<Rule[]>();
    vi.spyOn(api, 'listRules').mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    vi.spyOn(api, 'saveRule').mockResolvedValue(4);
    render(<RulesPage />);
    fireEvent.click(screen.getByRole('button', { name: 'New rule' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Receipts' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save rule' })));
    await act(async () => second.resolve([stored]));
    await act(async () => first.resolve([]));
    expect(screen.getByText('from "shop@" → Move to folder: Receipts')).toBeTruthy();
  });

  it('keeps the last list when an answer is not a list or the request fails', async () => {
    vi.spyOn(api, 'listRules').mockResolvedValueOnce([stored]).mockResolvedValueOnce(null as never)
      .mockRejectedValueOnce(new Error('locked'));
    vi.spyOn(api, 'deleteRule').mockResolvedValue(null);
    render(<RulesPage />);
    await flush();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete Receipts' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete Receipts' })));
    expect(screen.getByText('from "shop@" → Move to folder: Receipts')).toBeTruthy();
  });

  it('deletes without asking and reloads', async () => {
    vi.spyOn(api, 'listRules').mockResolvedValueOnce([stored, { ...stored, id: 5, name: 'Old' }]).mockResolvedValue([stored]);
    const del = vi.spyOn(api, 'deleteRule').mockResolvedValue(null);
    render(<RulesPage />);
    await flush();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete Old' })));
    expect(del).toHaveBeenCalledWith(5);
    expect(screen.queryByText('Old')).toBeNull();
  });

  it('keeps the editor open with the refusal, and saves the edited rule', async () => {
    vi.spyOn(api, 'listRules').mockResolvedValue([stored]);
    const save = vi.spyOn(api, 'saveRule').mockRejectedValueOnce('Give the rule a name.').mockResolvedValue(9);
    render(<RulesPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'New rule' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save rule' })));
    expect(save).toHaveBeenLastCalledWith({ id: 0, name: '', enabled: true, fromContains: '', subjectContains: '', action: 'move', target: 'Archive' });
    expect(screen.getByRole('alert').textContent).toBe('Give the rule a name.');
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Tags' } });
    fireEvent.change(screen.getByLabelText('Subject contains'), { target: { value: 'invoice' } });
    fireEvent.change(screen.getByLabelText('Then'), { target: { value: 'category' } });
    expect((screen.getByLabelText('Category') as HTMLSelectElement).value).toBe('Blue');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save rule' })));
    expect(save).toHaveBeenLastCalledWith({ id: 0, name: 'Tags', enabled: true, fromContains: '', subjectContains: 'invoice', action: 'category', target: 'Blue' });
    expect(screen.queryByRole('form')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('switches a rule off through save_rule and reloads the list', async () => {
    const list = vi.spyOn(api, 'listRules').mockResolvedValue([stored]);
    const save = vi.spyOn(api, 'saveRule').mockResolvedValue(4);
    render(<RulesPage />);
    await flush();
    await act(async () => fireEvent.click(screen.getByRole('checkbox', { name: 'Enable Receipts' })));
    expect(save).toHaveBeenCalledWith({ ...stored, enabled: false });
    expect(list).toHaveBeenCalledTimes(2);
  });
});

describe('dialog', () => {
  it('opens on the page asked for, moves between pages and closes on Escape from a text field', async () => {
    vi.spyOn(api, 'listRules').mockResolvedValue([]);
    render(<SettingsDialog />);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => appStore.getState().openSettings('privacy'));
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Accounts', 'Signatures', 'Sync and storage', 'Appearance', 'Privacy', 'Rules', 'Notifications', 'About', 'Sponsor',
    ]);
    expect(within(nav).getByRole('button', { name: 'Privacy' }).getAttribute('aria-current')).toBe('page');
    expect(document.activeElement?.textContent).toBe('Privacy');
    fireEvent.click(within(nav).getByRole('button', { name: 'Accounts' }));
    expect(appStore.getState().settingsPage).toBe('accounts');
    // Reopened without a page, the last page shown stays.
    act(() => appStore.getState().setDialog(null));
    act(() => appStore.getState().openSettings());
    expect(screen.getByRole('heading', { name: 'Accounts' })).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText('Client ID'), { key: 'Escape' });
    expect(appStore.getState().dialog).toBeNull();
  });
});
