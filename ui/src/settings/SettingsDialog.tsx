// The settings dialog: a modal over a dark overlay, with the navigation column
// at the left and the page shown at the right. Changes take effect at once.
import { useEffect, useRef, type KeyboardEvent } from 'react';
import { X } from 'lucide-react';
import { IconButton, OVERLAY } from '../controls/controls';
import { useModal } from '../controls/modal';
import { useApp } from '../store/app';
import { pageFor, SETTINGS_PAGES } from './pages';

function Placeholder() {
  return <p className="text-ink2">This page is not available yet.</p>;
}

function Dialog() {
  const pageKey = useApp((s) => s.settingsPage);
  const setDialog = useApp((s) => s.setDialog);
  const page = pageFor(pageKey);
  const Page = page.Page ?? Placeholder;
  const box = useRef<HTMLDivElement>(null);
  const nav = useRef<HTMLElement>(null);

  const close = () => setDialog(null);
  useModal(box, close);

  useEffect(() => {
    // Focus starts on the current entry.
    nav.current?.querySelector<HTMLElement>('[aria-current="page"]')?.focus();
  }, []);

  const onNavKey = (e: KeyboardEvent) => {
    const entries = [...(nav.current?.querySelectorAll<HTMLElement>('button') ?? [])];
    const at = entries.indexOf(document.activeElement as HTMLElement);
    if (at < 0) return;
    const to = e.key === 'ArrowDown' ? at + 1 : e.key === 'ArrowUp' ? at - 1
      : e.key === 'Home' ? 0 : e.key === 'End' ? entries.length - 1 : null;
    if (to == null) return;
    e.preventDefault();
    entries[(to + entries.length) % entries.length].focus();
  };

  return (
    <div
      className={`${OVERLAY} z-40 flex items-center justify-center bg-black/30`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        // Focusable itself, so a press on its plain text keeps the focus inside.
        tabIndex={-1}
        className="flex outline-none h-[560px] max-h-full w-[820px] max-w-full overflow-hidden rounded-xl border border-edge bg-card shadow-2xl"
      >
        <nav ref={nav} aria-label="Settings sections" onKeyDown={onNavKey}
          className="flex w-[210px] shrink-0 flex-col gap-0.5 overflow-y-auto border-r border-edge bg-canvas p-3">
          <h2 className="mb-2 px-2 text-[17px] font-semibold">Settings</h2>
          {SETTINGS_PAGES.map((p) => {
            const current = p.key === page.key;
            const Icon = p.icon;
            return (
              <button
                key={p.key}
                type="button"
                aria-current={current ? 'page' : undefined}
                onClick={() => setDialog('settings', p.key)}
                className={`flex items-center gap-2 rounded-lg px-2 py-1.5 text-left ${
                  current ? 'bg-sel font-semibold' : 'hover:bg-hover'
                } ${p.danger ? 'text-danger' : 'text-ink'}`}
              >
                <Icon size={17} strokeWidth={1.6} aria-hidden="true" className="shrink-0" />
                <span className="truncate">{p.label}</span>
              </button>
            );
          })}
        </nav>
        <section aria-labelledby="settings-page-heading" className="min-w-0 flex-1 overflow-y-auto px-6 py-4">
          <div className="mb-4 flex items-center gap-2">
            <h3 id="settings-page-heading" className="flex-1 text-[17px] font-semibold">{page.label}</h3>
            <IconButton label="Close settings" icon={<X size={18} strokeWidth={1.6} aria-hidden="true" />} onClick={close} />
          </div>
          <Page key={page.key} />
        </section>
      </div>
    </div>
  );
}

export function SettingsDialog() {
  // It stays open under the add-account dialog opened from it.
  const open = useApp((s) => s.dialog === 'settings' || s.dialogUnder === 'settings');
  return open ? <Dialog /> : null;
}
