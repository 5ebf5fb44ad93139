// The search box at the top of the list, and the window-wide keys that focus it.
import { Search, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { appStore, useApp } from '../store/app';
import { IconButton } from '../controls/controls';
import { isMacAgent } from '../frame/shortcuts';

const HINT = 'Try from:name, has:attachment or before:2024-01-31';

/** Mod+K or Mod+E. */
export function isSearchKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>, mac: boolean): boolean {
  const mod = mac ? e.metaKey : e.ctrlKey;
  const key = e.key.toLowerCase();
  return mod && !e.altKey && (key === 'k' || key === 'e');
}

export function SearchBox() {
  const query = useApp((s) => s.query);
  const setQuery = useApp((s) => s.setQuery);
  const field = useRef<HTMLInputElement>(null);
  const mac = isMacAgent(navigator.userAgent);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSearchKey(e, mac)) return;
      const s = appStore.getState();
      // A dialog or screen laid over the panes keeps the focus.
      if (s.dialog !== null || s.welcome || s.whatsNew !== null || s.sourceOf !== null) return;
      e.preventDefault();
      field.current?.focus();
      field.current?.select();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [mac]);

  return (
    <div
      className={`flex h-9 items-center gap-2 rounded-lg px-2.5 ${
        query ? 'bg-card ring-1 ring-line' : 'bg-canvas focus-within:bg-card focus-within:ring-1 focus-within:ring-line'
      }`}
    >
      <Search size={16} strokeWidth={1.6} aria-hidden="true" className="shrink-0 text-ink3" />
      <input
        ref={field}
        type="text"
        value={query}
        placeholder="Search mail"
        title={HINT}
        aria-label="Search mail"
        spellCheck={false}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            setQuery('');
          }
        }}
        className="min-w-0 flex-1 bg-transparent text-ink outline-none placeholder:text-ink3"
      />
      {query ? (
        <IconButton label="Clear search" icon={<X size={16} strokeWidth={1.6} aria-hidden="true" />} className="h-6 w-6" onClick={() => setQuery('')} />
      ) : (
        <span className="shrink-0 text-[12px] text-ink3">{mac ? '⌘' : 'Ctrl'} K</span>
      )}
    </div>
  );
}
