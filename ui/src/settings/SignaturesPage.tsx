// Settings, Signatures: write signatures with an optional picture and choose
// which one each account adds by itself. Everything saves as the user types.
import { lazy, Suspense, useEffect, useId, useMemo, useRef, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { api, errorText } from '../api/client';
import type { Signature, SignatureDefaults } from '../api/types';
import { Button, ToggleChip } from '../controls/controls';
import { OpChain, PendingSave } from '../compose/saveChain';
import { downscale, UNREADABLE_PICTURE } from '../lib/downscale';
import { hasPicture, signatureHtml } from '../lib/signatureHtml';
import { appStore, useApp } from '../store/app';
import { Hint, PageAlert, SubHeading } from './controls';

const Editor = lazy(() => import('../compose/Editor'));

export const SIGNATURE_SAVE_DELAY_MS = 600;
const LAYOUTS: [string, Signature['layout']][] = [['No picture', 'text'], ['Left of the text', 'left'], ['Above the text', 'above']];
const PICTURE_HINT = 'Choose a picture, such as a logo or a photo. It is made small and sent inside each message, so people see it without having to load images.';

/** "Uses “A” and “B” otherwise": the account's other signatures that still exist, without repeats. */
export function usesOtherwise(entry: SignatureDefaults | undefined, shownId: number, signatures: Signature[]): string | null {
  if (!entry) return null;
  const names: string[] = [];
  for (const id of [entry.newId, entry.replyId]) {
    if (id == null || id === shownId) continue;
    const s = signatures.find((x) => x.id === id);
    if (s && !names.includes(s.name)) names.push(s.name);
  }
  return names.length === 0 ? null : `Uses “${names.join('” and “')}” otherwise`;
}

/** The account's defaults with one kind set to the signature, or cleared. */
export function withDefault(
  entry: SignatureDefaults | undefined, accountId: number, kind: 'new' | 'reply', signatureId: number, checked: boolean,
): SignatureDefaults {
  const base = entry ?? { accountId, newId: null, replyId: null };
  const value = checked ? signatureId : null;
  return kind === 'new' ? { ...base, newId: value } : { ...base, replyId: value };
}

export function SignaturesPage() {
  const signatures = useApp((s) => s.signatures);
  const defaults = useApp((s) => s.signatureDefaults);
  const accounts = useApp((s) => s.accounts);
  const [copy, setCopy] = useState<Signature | null>(() => appStore.getState().signatures[0] ?? null);
  const [saved, setSaved] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const copyRef = useRef(copy);
  copyRef.current = copy;
  const nameId = useId();
  const fileId = useId();

  const reload = () => appStore.getState().loadPreferences();

  /** Appends an operation to the page's one chain; its outcome shows as "Saved" or as the alert. */
  const chain = useMemo(() => new OpChain(), []);
  const outcome = async (op: () => Promise<void>) => {
    try {
      await op();
      setAlert(null);
      setSaved(true);
    } catch (e) {
      setAlert(errorText(e));
    }
  };
  const run = (op: () => Promise<void>) => chain.append(() => outcome(op));

  const pending = useMemo(() => new PendingSave<Signature | null>(
    SIGNATURE_SAVE_DELAY_MS,
    async (taken) => {
      if (!taken) return;
      // Already on the chain: runs in place, never appended again.
      await outcome(async () => {
        await api.saveSignature(taken);
        await reload();
      });
    },
    chain,
    () => copyRef.current,
  ), []); // eslint-disable-line react-hooks/exhaustive-deps

  // Closing the dialog or switching pages saves a pending change at once.
  useEffect(() => () => pending.flush(), [pending]);

  const edit = (fields: Partial<Signature>) => {
    const next = { ...copyRef.current!, ...fields };
    copyRef.current = next;
    setCopy(next);
    setSaved(false);
    pending.edit();
  };

  const show = (s: Signature) => {
    pending.flush();
    copyRef.current = s;
    setCopy(s);
    setSaved(false);
  };

  const create = () => {
    pending.flush();
    void run(async () => {
      const fresh: Signature = { id: 0, name: 'New signature', html: '', layout: 'text', image: '' };
      const id = await api.saveSignature(fresh);
      await reload();
      show({ ...fresh, id });
    });
  };

  const remove = () => {
    const shown = copyRef.current;
    if (!shown) return;
    pending.cancel();
    void run(async () => {
      await api.deleteSignature(shown.id);
      await reload();
    });
    void chain.idle().then(() => {
      const first = appStore.getState().signatures[0] ?? null;
      copyRef.current = first;
      setCopy(first);
    });
  };

  const setDefault = (accountId: number, kind: 'new' | 'reply', checked: boolean) => {
    const shown = copyRef.current;
    if (!shown) return;
    void run(async () => {
      const entry = appStore.getState().signatureDefaults.find((d) => d.accountId === accountId);
      await api.setSignatureDefaults(withDefault(entry, accountId, kind, shown.id, checked));
      await reload();
    });
  };

  const choosePicture = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    try {
      edit({ image: await downscale(file) });
    } catch {
      setAlert(UNREADABLE_PICTURE);
    }
  };

  return (
    <div>
      <div className="mb-4 flex flex-wrap items-center gap-1.5">
        {signatures.map((s) => (
          <ToggleChip key={s.id} on={copy?.id === s.id} onClick={() => show(s)}>{s.name}</ToggleChip>
        ))}
        <Button variant="ghost" onClick={create}>New signature</Button>
      </div>
      {copy && (
        <>
          <label htmlFor={nameId} className="mb-1 block text-[13px] font-semibold text-ink2">Name</label>
          <input
            id={nameId}
            className="mb-4 h-9 w-full rounded-lg border border-edge bg-card px-3 text-ink"
            placeholder="Work"
            value={copy.name}
            onChange={(e) => edit({ name: e.target.value })}
          />
          <div className="mb-1 text-[13px] font-semibold text-ink2">Signature</div>
          <div className="mb-4 h-[9rem] overflow-hidden rounded-lg border border-edge">
            <Suspense fallback={null}>
              <Editor
                key={copy.id}
                label="Signature"
                initial={copy.html}
                className="h-full"
                onChange={(html) => { if (html !== copyRef.current?.html) edit({ html }); }}
              />
            </Suspense>
          </div>

          <div id={`${fileId}-layout`} className="mb-1 text-[13px] font-semibold text-ink2">Picture</div>
          <div className="mb-4 flex flex-wrap items-center gap-1.5">
            <div role="radiogroup" aria-label="Signature layout" className="flex flex-wrap gap-1.5">
              {LAYOUTS.map(([label, layout]) => (
                <ToggleChip
                  key={layout}
                  role="radio"
                  on={copy.layout === layout}
                  aria-pressed={undefined}
                  aria-checked={copy.layout === layout}
                  onClick={() => edit({ layout })}
                >
                  {label}
                </ToggleChip>
              ))}
            </div>
            {copy.layout !== 'text' && (
              <>
                <label
                  htmlFor={fileId}
                  className="inline-flex h-7 cursor-pointer items-center rounded-full border border-edge bg-card px-3 text-[13px] text-ink2 hover:bg-hover focus-within:outline focus-within:outline-2 focus-within:outline-line"
                >
                  {copy.image ? 'Change image' : 'Choose image'}
                  <input
                    id={fileId}
                    type="file"
                    accept="image/png,image/jpeg,image/gif,image/webp"
                    className="sr-only"
                    onChange={(e) => void choosePicture(e.currentTarget)}
                  />
                </label>
                {copy.image && <Button variant="ghost" className="h-7" onClick={() => edit({ image: '' })}>Remove image</Button>}
              </>
            )}
          </div>

          {copy.layout !== 'text' && (
            <>
              <div className="mb-1 text-[13px] font-semibold text-ink2">Preview</div>
              {hasPicture(copy) ? (
                <div
                  data-testid="signature-preview"
                  className="mb-4 rounded-lg border border-dashed border-edge p-3"
                  dangerouslySetInnerHTML={{ __html: signatureHtml(copy) }}
                />
              ) : (
                <Hint>{PICTURE_HINT}</Hint>
              )}
            </>
          )}

          <SubHeading>Add it automatically to</SubHeading>
          {accounts.length === 0 ? (
            <Hint>Add an account first.</Hint>
          ) : (
            <div className="mb-3 divide-y divide-edge rounded-lg border border-edge">
              {accounts.map((a) => {
                const entry = defaults.find((d) => d.accountId === a.id);
                const others = usesOtherwise(entry, copy.id, signatures);
                return (
                  <div key={a.id} role="group" aria-label={a.address} className="px-3 py-2">
                    <div className="text-ink">{a.address}</div>
                    {others && <div className="text-[13px] text-ink2">{others}</div>}
                    <div className="mt-1 flex gap-4 text-[13px]">
                      <label className="inline-flex items-center gap-1.5">
                        <input type="checkbox" checked={entry?.newId === copy.id} onChange={(e) => setDefault(a.id, 'new', e.target.checked)} />
                        New mail
                      </label>
                      <label className="inline-flex items-center gap-1.5">
                        <input type="checkbox" checked={entry?.replyId === copy.id} onChange={(e) => setDefault(a.id, 'reply', e.target.checked)} />
                        Replies and forwards
                      </label>
                    </div>
                  </div>
                );
              })}
            </div>
          )}
          <Hint>While writing a message you can still pick another signature, or none.</Hint>

          <div className="flex items-center">
            <span role="status" className="flex-1 text-[13px] text-ink2">{saved ? 'Saved' : 'Changes are saved as you make them.'}</span>
            <Button variant="ghost" className="text-danger!" onClick={remove}>
              <Trash2 size={16} strokeWidth={1.6} aria-hidden="true" /> Delete signature
            </Button>
          </div>
          <PageAlert text={alert} />
        </>
      )}
    </div>
  );
}
