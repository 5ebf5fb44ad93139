// The add-account dialog: a Gmail account with an app password (or Google's
// browser sign-in) or any IMAP account.
import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode, type RefObject } from 'react';
import { X } from 'lucide-react';
import { api, errorText } from '../api/client';
import type { Security } from '../api/types';
import { Button, IconButton, LinkButton, TEXT_INPUT, ToggleChip } from '../controls/controls';
import { appStore, useApp } from '../store/app';
import { ModalLayer } from '../controls/ModalLayer';
import {
  GOOGLE_APP_PASSWORDS_URL, PORT_TEXT, accountRequest, forgetForm, formError, formOpened, openingForm, rememberForm,
  showsPlainWarning, withAddress, withHost, withPort, withSecurity,
  type AccountForm, type AccountKind, type GoogleMode, type Protocol, type ServerForm,
} from './addAccount';
import { openPage } from './projectLinks';

const LABEL = 'mb-1 block text-[13px] font-medium text-ink';

function Field({ label, id, children }: { label: ReactNode; id: string; children: ReactNode }) {
  return (
    <div className="min-w-0 flex-1">
      <label htmlFor={id} className={LABEL}>{label}</label>
      {children}
    </div>
  );
}

/**
 * The password stays in the field alone: a value given by the page would be
 * written into the field's markup too, where any script of the page could read
 * it. It is read when the form is sent, and it is gone once the dialog closes.
 * The browser is asked not to keep it either.
 */
function PasswordInput({ id, field, placeholder }: {
  id: string;
  field: RefObject<HTMLInputElement | null>;
  placeholder?: string;
}) {
  return <input ref={field} id={id} type="password" className={`${TEXT_INPUT} w-full`} autoComplete="off" placeholder={placeholder} />;
}

function ServerRow({ title, note, protocol, server, portRefused, onChange }: {
  title: string;
  note?: string;
  protocol: Protocol;
  server: ServerForm;
  /** The form's refusal names this row's port: the field is marked and takes the focus. */
  portRefused: boolean;
  onChange: (s: ServerForm) => void;
}) {
  const id = useId();
  const port = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (portRefused) port.current?.focus();
  }, [portRefused]);
  return (
    <div>
      <label htmlFor={id} className={LABEL}>
        {title}
        {note && <span className="font-normal text-ink2">{note}</span>}
      </label>
      <div className="flex gap-2">
        <input
          id={id}
          className={`${TEXT_INPUT} min-w-0 flex-1`}
          autoComplete="off"
          spellCheck={false}
          placeholder={`${protocol}.example.com`}
          value={server.host}
          onMouseDown={(e) => {
            // A click into a guess not yet touched takes the whole guess, as
            // Tab does: what is typed then replaces it, wherever the click fell.
            const input = e.currentTarget;
            if (server.edited || input.value === '' || document.activeElement === input || e.button !== 0) return;
            e.preventDefault();
            input.focus();
            input.select();
          }}
          onFocus={(e) => {
            if (!server.edited) e.currentTarget.select();
          }}
          onChange={(e) => onChange(withHost(server, e.target.value))}
        />
        <input
          ref={port}
          aria-label={`${title} port`}
          aria-invalid={portRefused || undefined}
          className={`${TEXT_INPUT} w-[80px] shrink-0`}
          inputMode="numeric"
          autoComplete="off"
          value={server.port}
          maxLength={5}
          onChange={(e) => onChange(withPort(server, e.target.value))}
        />
        <select
          aria-label={`${title} encryption`}
          className={`${TEXT_INPUT} w-[150px] shrink-0`}
          value={server.security}
          onChange={(e) => onChange(withSecurity(server, protocol, e.target.value as Security))}
        >
          <option value="tls">TLS</option>
          <option value="starttls">STARTTLS</option>
          <option value="none">None (not secure)</option>
        </select>
      </div>
    </div>
  );
}

export function AddAccountDialog() {
  const open = useApp((s) => s.dialog === 'add-account');
  return open ? <AddAccountForm /> : null;
}

function AddAccountForm() {
  const setDialog = useApp((s) => s.setDialog);
  const clientId = useApp((s) => s.settings.google_client_id ?? '');
  const [form, setForm] = useState<AccountForm>(openingForm);
  const [mode, setMode] = useState<GoogleMode>('password');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const alive = useRef(true);
  const password = useRef<HTMLInputElement>(null);
  const ids = {
    heading: useId(), address: useId(), name: useId(), password: useId(), app: useId(), toOauth: useId(), toPassword: useId(),
  };
  const modeShown = useRef(false);

  useEffect(() => {
    alive.current = true;
    formOpened(form);
    return () => { alive.current = false; };
    // Only the form this opening started with.
  }, []);

  useEffect(() => {
    // The button that switched the mode is gone: the focus goes to the one that switches back.
    if (!modeShown.current) {
      modeShown.current = true;
      return;
    }
    document.getElementById(mode === 'oauth' ? ids.toPassword : ids.toOauth)?.focus();
  }, [mode, ids.toOauth, ids.toPassword]);

  const update = (next: AccountForm) => {
    setForm(next);
    rememberForm(next);
  };
  const close = () => setDialog(null);
  const chooseKind = (kind: AccountKind) => {
    update({ ...form, kind });
    setError('');
  };
  const chooseMode = (next: GoogleMode) => {
    setMode(next);
    setError('');
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const typed = { ...form, password: password.current?.value ?? '' };
    const refused = formError(typed, mode);
    if (refused) {
      setError(refused);
      return;
    }
    setError('');
    setBusy(true);
    try {
      // The request object holds the password only while the command runs.
      const request = accountRequest(typed, mode);
      if (request.command === 'add_account') await api.addAccount(request.account);
      else await api.googleSignIn(request.address, request.displayName);
      forgetForm();
      await appStore.getState().refresh().catch(() => undefined);
      // Whatever dialog is open by now closes, even when this one was closed meanwhile.
      appStore.getState().setDialog(null);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const oauth = form.kind === 'google' && mode === 'oauth';
  const submitLabel = busy
    ? (oauth ? 'Waiting for the browser…' : 'Checking…')
    : (oauth ? 'Sign in with Google' : 'Add account');

  return (
    <ModalLayer labelledBy={ids.heading} width={460} onClose={close}>
      <form className="flex flex-col gap-4 p-5" onSubmit={submit} noValidate>
        <div className="flex items-center justify-between">
          <h2 id={ids.heading} className="text-lg font-semibold">Add account</h2>
          <IconButton label="Close" icon={<X size={18} strokeWidth={1.6} />} onClick={close} />
        </div>

        <div role="radiogroup" aria-label="Account type" className="flex gap-2">
          {(['google', 'imap'] as const).map((kind) => (
            <ToggleChip
              key={kind}
              on={form.kind === kind}
              role="radio"
              aria-pressed={undefined}
              aria-checked={form.kind === kind}
              onClick={() => chooseKind(kind)}
            >
              {kind === 'google' ? 'Google' : 'IMAP'}
            </ToggleChip>
          ))}
        </div>

        <Field label="Email address" id={ids.address}>
          <input
            id={ids.address}
            type="email"
            className={`${TEXT_INPUT} w-full`}
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder="you@company.com"
            value={form.address}
            onChange={(e) => update(withAddress(form, e.target.value))}
          />
        </Field>

        <div className="flex gap-3">
          <Field label={<>Your name <span className="font-normal text-ink2">(optional)</span></>} id={ids.name}>
            <input
              id={ids.name}
              className={`${TEXT_INPUT} w-full`}
              value={form.name}
              onChange={(e) => update({ ...form, name: e.target.value })}
            />
          </Field>
          {form.kind === 'imap' && (
            <Field label="Password" id={ids.password}>
              <PasswordInput id={ids.password} field={password} />
            </Field>
          )}
        </div>

        {form.kind === 'google' && mode === 'password' && (
          <>
            <div className="rounded-lg bg-sel p-3 text-[13px] text-ink">
              <p className="mb-1.5 font-semibold">Gmail needs an app password</p>
              <ol className="list-decimal space-y-1 pl-5">
                <li>Turn on 2-step verification in your Google account, if it is not on yet.</li>
                <li>
                  Create an app password named "Quillmere".{' '}
                  <LinkButton onClick={() => openPage(GOOGLE_APP_PASSWORDS_URL)}>Open Google's app passwords page</LinkButton>
                </li>
                <li>Paste the 16 letters below. Your normal Google password does not work here.</li>
              </ol>
            </div>
            <Field label="App password" id={ids.app}>
              <PasswordInput id={ids.app} field={password} placeholder="abcd efgh ijkl mnop" />
              <p className="mt-1.5 text-[12px] text-ink2">
                It is stored in your system's password store. You can remove it at any time in your Google account.{' '}
                <LinkButton id={ids.toOauth} onClick={() => chooseMode('oauth')}>Advanced: sign in with Google instead</LinkButton>
              </p>
            </Field>
          </>
        )}

        {oauth && (
          <p className="text-[13px] text-ink2">
            Your browser opens so you can sign in with Google. Quillmere never sees your password. This way needs your
            own Google client ID
            {clientId.trim() !== '' ? '.' : (
              <>, entered first in <LinkButton onClick={() => setDialog('settings', 'accounts')}>Settings</LinkButton>.</>
            )}{' '}
            <LinkButton id={ids.toPassword} onClick={() => chooseMode('password')}>Use an app password instead</LinkButton>
          </p>
        )}

        {form.kind === 'imap' && (
          <>
            <ServerRow
              title="Incoming server (IMAP)"
              protocol="imap"
              server={form.incoming}
              portRefused={error === PORT_TEXT.incoming}
              onChange={(incoming) => update({ ...form, incoming })}
            />
            <ServerRow
              title="Outgoing server (SMTP)"
              note=" (optional, needed to send mail)"
              protocol="smtp"
              server={form.outgoing}
              portRefused={error === PORT_TEXT.outgoing}
              onChange={(outgoing) => update({ ...form, outgoing })}
            />
            {showsPlainWarning(form) && (
              <p className="text-[13px] text-danger">
                Without encryption your password and mail travel unprotected. Use this only for a test server on your
                own computer.
              </p>
            )}
            <p className="text-[12px] text-ink2">
              The password is stored in your system's password store, not in Quillmere's files.
            </p>
          </>
        )}

        {error && <p role="alert" className="selectable text-[13px] text-danger [overflow-wrap:anywhere]">{error}</p>}

        <div className="flex justify-end gap-2">
          <Button onClick={close}>Cancel</Button>
          <Button type="submit" variant="primary">{submitLabel}</Button>
        </div>
      </form>
    </ModalLayer>
  );
}
