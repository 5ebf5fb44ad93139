// Settings, Accounts: the accounts in their order, their removal, and the
// Google client used for browser sign-in.
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { GripVertical, Trash2 } from 'lucide-react';
import { api, errorText } from '../api/client';
import type { Account } from '../api/types';
import { Button, IconButton } from '../controls/controls';
import { statusText } from '../lib/syncStatus';
import { appStore, useApp } from '../store/app';
import { Hint, PageAlert, SubHeading, useWrite } from './controls';
import { moveItem } from './prefs';

const CHECKS_TIP =
  "Senders are confirmed only by this server's checks. It is learned from nearly all of the account's mail, or known for Gmail.";
const REMOVAL_NOTE = 'Removing an account deletes its local copy and saved password. Nothing changes on the mail server.';

export function AccountsPage() {
  const accounts = useApp((s) => s.accounts);
  const progress = useApp((s) => s.progress);
  const settings = useApp((s) => s.settings);
  const refresh = useApp((s) => s.refresh);
  const setDialog = useApp((s) => s.setDialog);
  const write = useWrite();

  const [asking, setAsking] = useState<number | null>(null);
  const [removing, setRemoving] = useState<number | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const [over, setOver] = useState<number | null>(null);
  // After a keyboard move or an answered question, the focus goes back where the user was.
  const [focusAfter, setFocusAfter] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const several = accounts.length > 1;

  useEffect(() => {
    if (!focusAfter) return;
    root.current?.querySelector<HTMLElement>(`[data-focus="${focusAfter}"]`)?.focus();
    setFocusAfter(null);
  }, [focusAfter, accounts, asking]);

  const reorder = async (from: number, to: number) => {
    const next = moveItem(accounts, from, to);
    if (!next) return;
    appStore.setState({ accounts: next });
    setAlert(null);
    try {
      await api.reorderAccounts(next.map((a) => a.id));
    } catch (e) {
      setAlert(errorText(e));
    }
    await refresh();
  };

  const remove = async (a: Account) => {
    setAlert(null);
    // The question's buttons give way to "Removing…": the dialog itself keeps
    // the focus meanwhile, rather than the page behind it.
    const dialog = root.current?.closest<HTMLElement>('[role=dialog]');
    dialog?.focus();
    setRemoving(a.id);
    try {
      await api.removeAccount(a.id);
      setAsking(null);
      await refresh();
      // The row is gone: the focus goes to the account now in its place, or to
      // "Add account", unless the user has moved it elsewhere meanwhile.
      const left = document.activeElement;
      if (left === dialog || left === document.body) {
        const at = accounts.findIndex((x) => x.id === a.id);
        const next = accounts[at + 1] ?? accounts[at - 1];
        setFocusAfter(next ? `remove-${next.id}` : 'add-account');
      }
    } catch (e) {
      setAlert(errorText(e));
    } finally {
      setRemoving(null);
    }
  };

  const onHandleKey = (e: KeyboardEvent, i: number, a: Account) => {
    const by = e.key === 'ArrowUp' ? -1 : e.key === 'ArrowDown' ? 1 : 0;
    if (!by) return;
    e.preventDefault();
    setFocusAfter(`move-${a.id}`);
    void reorder(i, i + by);
  };

  const dropOn = (e: DragEvent, i: number) => {
    e.preventDefault();
    const from = dragging;
    setDragging(null);
    setOver(null);
    if (from != null) void reorder(from, i);
  };

  return (
    <div ref={root}>
      {accounts.length === 0 ? (
        <p className="mb-4 text-ink2">No accounts yet.</p>
      ) : (
        <ul aria-label="Accounts" className="mb-4 space-y-2">
          {accounts.map((a, i) => {
            const status = statusText(progress[a.id]);
            return (
              <li
                key={a.id}
                onDragOver={(e) => {
                  if (dragging == null) return;
                  e.preventDefault();
                  e.dataTransfer.dropEffect = 'move';
                  setOver(i);
                }}
                onDragLeave={() => setOver((o) => (o === i ? null : o))}
                onDrop={(e) => dropOn(e, i)}
                className={`flex flex-wrap items-center gap-2 rounded-lg border px-2 py-2 ${
                  over === i && dragging !== i ? 'border-brand bg-soft' : 'border-edge bg-card'
                } ${dragging === i ? 'opacity-50' : ''}`}
              >
                {several && (
                  <button
                    type="button"
                    draggable
                    data-focus={`move-${a.id}`}
                    aria-label={`Move ${a.address}. Drag it, or press the up or down arrow.`}
                    title="Drag to reorder"
                    onDragStart={(e) => {
                      e.dataTransfer.setData('text/plain', a.address);
                      e.dataTransfer.effectAllowed = 'move';
                      setDragging(i);
                    }}
                    onDragEnd={() => {
                      setDragging(null);
                      setOver(null);
                    }}
                    onKeyDown={(e) => onHandleKey(e, i, a)}
                    className="inline-flex h-8 w-6 shrink-0 cursor-grab items-center justify-center rounded text-ink3 hover:bg-hover"
                  >
                    <GripVertical size={16} strokeWidth={1.6} aria-hidden="true" />
                  </button>
                )}
                <div className="min-w-0 flex-1">
                  <div className="selectable truncate font-semibold">{a.address}</div>
                  <div className="selectable break-words text-[13px] text-ink2">
                    {a.kind === 'gmail' ? 'Google' : 'IMAP'}
                    {status != null && ` · ${status}`}
                  </div>
                  <div className="truncate text-[13px] text-ink2" title={CHECKS_TIP}>
                    {a.authServer
                      ? `Sender checks by ${a.authServer}`
                      : 'Sender checks: still learning which server makes them'}
                  </div>
                </div>
                {removing === a.id ? (
                  <span role="status" className="shrink-0 text-[13px] text-ink2">Removing…</span>
                ) : asking === a.id ? (
                  <div role="group" aria-label={`Remove ${a.address}`} aria-describedby="account-removal-note"
                    className="flex w-full items-center justify-end gap-1.5">
                    <span className="text-[13px]">Remove from this computer?</span>
                    <Button className="text-danger!" onClick={() => void remove(a)}>Remove</Button>
                    <Button
                      autoFocus
                      onClick={() => {
                        setAsking(null);
                        setFocusAfter(`remove-${a.id}`);
                      }}
                    >
                      Keep
                    </Button>
                  </div>
                ) : (
                  <IconButton
                    label={`Remove ${a.address}`}
                    data-focus={`remove-${a.id}`}
                    icon={<Trash2 size={16} strokeWidth={1.6} aria-hidden="true" />}
                    onClick={() => setAsking(a.id)}
                  />
                )}
              </li>
            );
          })}
        </ul>
      )}
      <Button variant="primary" className="mb-3" data-focus="add-account" onClick={() => setDialog('add-account')}>
        Add account
      </Button>
      <Hint id="account-removal-note">
        {several && (
          <>
            Drag an account by its dots to change the order here and in the folder list. In "All inboxes", new mail is
            written from the first account.{' '}
          </>
        )}
        {REMOVAL_NOTE}
      </Hint>
      <PageAlert text={alert} />

      <SubHeading>Google sign-in</SubHeading>
      <Hint>
        Gmail needs a Google OAuth client of type "Desktop app" from your own Google Cloud project, with the Gmail API
        enabled. Paste its ID and secret here.
      </Hint>
      {/* A form of its own, so the browser treats the secret as a sign-in field; nothing is submitted. */}
      <form aria-label="Google sign-in" onSubmit={(e) => e.preventDefault()}>
      <label className="mb-3 block">
        <span className="mb-1 block text-[13px] font-semibold text-ink2">Client ID</span>
        <input
          type="text"
          autoComplete="off"
          spellCheck={false}
          placeholder="123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com"
          value={settings.google_client_id ?? ''}
          onChange={(e) => write('google_client_id', e.target.value)}
          className="h-9 w-full rounded-lg border border-edge bg-card px-3 text-ink"
        />
      </label>
      <label className="mb-3 block">
        <span className="mb-1 block text-[13px] font-semibold text-ink2">Client secret</span>
        <input
          type="password"
          autoComplete="off"
          value={settings.google_client_secret ?? ''}
          onChange={(e) => write('google_client_secret', e.target.value)}
          className="h-9 w-full rounded-lg border border-edge bg-card px-3 text-ink"
        />
      </label>
      </form>
    </div>
  );
}
