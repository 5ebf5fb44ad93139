// The search box at the top of the list, and the window-wide keys that focus it.
import { Search, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useApp } from '../store/app';
import { IconButton } from '../controls/controls';
import { isMacAgent } from '../frame/shortcuts';
import { shortcutHooks } from '../frame/windowKeys';

const HINT = 'Try from:name, has:attachment or before:2024-01-31';

export function SearchBox() {
  const query = useApp((s) => s.query);
  const setQuery = useApp((s) => s.setQuery);
  const field = useRef<HTMLInputElement>(null);
  const mac = isMacAgent(navigator.userAgent);

  // Mod+K and Mod+E (the window's shortcuts; they rest while a dialog or screen lies over the panes).
  useEffect(() => {
    const focus = () => {
      field.current?.focus();
      field.current?.select();
    };
    shortcutHooks.focusSearch = focus;
    return () => {
      if (shortcutHooks.focusSearch === focus) shortcutHooks.focusSearch = () => {};
    };
  }, []);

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
