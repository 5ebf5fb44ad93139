// One recipient field (To, Cc or Bcc) with contact suggestions from 2 characters.
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { api } from '../api/client';
import type { Contact } from '../api/types';
import { layerChanged } from '../controls/lateLayer';
import { asksContacts, complete, currentToken, offersChoice } from './recipients';

/** Losing the focus hides the suggestions this much later, so a click on one still lands. */
export const HIDE_DELAY_MS = 150;

const ROW = 'flex items-center gap-2 px-4 py-1.5';
export const FIELD_ROW = `${ROW} border-b border-edge`;
export const FIELD_LABEL = 'w-16 shrink-0 text-[13px] font-semibold text-ink2';
export const FIELD_INPUT = 'h-8 min-w-0 flex-1 bg-transparent text-ink outline-none placeholder:text-ink2';

export function RecipientField({ label, value, onChange, autoFocus, placeholder }: {
  label: string;
  value: string;
  onChange: (text: string) => void;
  autoFocus?: boolean;
  placeholder?: string;
}) {
  const id = useId();
  const [suggestions, setSuggestions] = useState<Contact[]>([]);
  const [focused, setFocused] = useState(false);
  // The text whose list Escape closed: it stays closed until the text
  // changes. Any change opens it again, also one that comes back to the same
  // letters (a letter removed and typed again, the field cleared and retyped).
  const [dismissed, setDismissed] = useState<string | null>(null);
  if (dismissed !== null && dismissed !== value) setDismissed(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const token = currentToken(value);
  const tokenRef = useRef(token);
  tokenRef.current = token;

  useEffect(() => {
    if (!asksContacts(token)) {
      setSuggestions([]);
      return;
    }
    api.suggestContacts(token).then(
      (list) => { if (tokenRef.current === token) setSuggestions(list); },
      () => undefined,
    );
  }, [token]);

  useEffect(() => () => clearTimeout(hideTimer.current), []);

  // A token too short to ask about shows nothing, also before the answer for
  // a longer one is cleared.
  const shown = focused && asksContacts(token) && offersChoice(token, suggestions) && dismissed === null;
  // The list comes with the core's answer, while the person may be aiming at
  // a field under it: it takes only the presses made while it showed these.
  const list = useRef<HTMLUListElement>(null);
  const offered = suggestions.map((c) => `${c.name}\n${c.address}`).join('\n');
  useLayoutEffect(() => {
    if (shown && list.current) layerChanged(list.current);
  }, [shown, offered]);
  // The list floats over the fields below rather than pushing them down: it
  // opens and closes as the address is typed, and a page that lags behind the
  // typing applies a click to the layout as it is once the keys before it are
  // taken, so a field that moved would take a click aimed at another.
  return (
    <div className="relative border-b border-edge">
      <div className={ROW}>
        <label htmlFor={id} className={FIELD_LABEL}>{label}</label>
        <input
          id={id}
          className={FIELD_INPUT}
          value={value}
          autoFocus={autoFocus}
          autoComplete="off"
          spellCheck={false}
          placeholder={placeholder}
          aria-autocomplete="list"
          aria-controls={shown ? `${id}-list` : undefined}
          onChange={(e) => {
            setDismissed(null);
            onChange(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key !== 'Escape' || !shown) return;
            // The list closes and the text stays; the next Escape is the composer's own.
            e.preventDefault();
            e.stopPropagation();
            setDismissed(value);
          }}
          onFocus={() => {
            clearTimeout(hideTimer.current);
            setFocused(true);
          }}
          onBlur={() => {
            hideTimer.current = setTimeout(() => setFocused(false), HIDE_DELAY_MS);
          }}
        />
      </div>
      {shown && (
        <ul
          ref={list}
          id={`${id}-list`}
          role="listbox"
          aria-label={`${label} suggestions`}
          className="absolute left-[5.5rem] right-4 top-full z-20 -mt-1 max-h-56 max-w-80 overflow-y-auto rounded-[10px] border border-edge bg-card py-1 shadow-lg"
        >
          {suggestions.map((c) => (
            <li
              key={c.address}
              role="option"
              aria-selected={false}
              className="cursor-pointer px-3 py-1.5 hover:bg-hover"
              onMouseDown={(e) => {
                e.preventDefault();
                onChange(complete(value, c));
                setSuggestions([]);
              }}
            >
              <div className="truncate text-ink">{c.name || c.address}</div>
              {c.name && <div className="truncate text-[12px] text-ink2">{c.address}</div>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
