import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { IconButton } from './controls';
import { contextMenuPosition, type MenuEntry, type SubmenuEntry } from './menuModel';

const PANEL = 'z-30 min-w-[12rem] rounded-[10px] border border-edge bg-card py-1 shadow-xl';

function useEscape(onEscape: () => void, active = true) {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onEscape();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onEscape, active]);
}

function Submenu({ entry, close }: { entry: SubmenuEntry; close: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        role="menuitem"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-ink hover:bg-hover"
      >
        <span className="inline-flex w-[18px] justify-center">{entry.icon}</span>
        <span className="flex-1">{entry.label}</span>
        <span aria-hidden="true" className="text-ink3">{open ? '▾' : '▸'}</span>
      </button>
      {open && (
        <div className="max-h-[14rem] overflow-y-auto border-y border-edge bg-canvas">
          {entry.submenu.map((s, i) => (
            <button
              key={i}
              type="button"
              role="menuitem"
              onClick={() => {
                close();
                s.onSelect();
              }}
              className="block w-full truncate py-1.5 pl-[calc(0.75rem+18px+0.5rem)] pr-3 text-left text-ink hover:bg-hover"
            >
              {s.label}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

export function MenuItems({ entries, close }: { entries: MenuEntry[]; close: () => void }) {
  return (
    <>
      {entries.map((entry, i) => {
        if (entry === 'divider') return <div key={i} role="separator" className="my-1 h-px bg-edge" />;
        if (typeof entry === 'function') return <div key={i}>{entry(close)}</div>;
        if ('submenu' in entry) return <Submenu key={i} entry={entry} close={close} />;
        return (
          <button
            key={i}
            type="button"
            role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            aria-checked={entry.checked === undefined ? undefined : entry.checked}
            onClick={() => {
              close();
              entry.onSelect();
            }}
            className={`flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-hover ${entry.danger ? 'text-danger' : 'text-ink'}`}
          >
            <span className="inline-flex w-[18px] justify-center">{entry.checked ? '✓' : entry.icon}</span>
            <span className="flex-1 whitespace-nowrap">{entry.label}</span>
          </button>
        );
      })}
    </>
  );
}

export function DropdownMenu({ label, children, entries, align = 'left' }: {
  label: string;
  children: ReactNode;
  entries: MenuEntry[];
  align?: 'left' | 'right';
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = () => setOpen(false);
  useEscape(close, open);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
  return (
    <div ref={box} className="relative inline-block">
      <IconButton label={label} icon={children} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)} />
      {open && (
        <div role="menu" aria-label={label} className={`absolute top-full mt-1 ${align === 'right' ? 'right-0' : 'left-0'} ${PANEL}`}>
          <MenuItems entries={entries} close={close} />
        </div>
      )}
    </div>
  );
}

export function ContextMenu({ x, y, entries, onClose }: {
  x: number;
  y: number;
  entries: MenuEntry[];
  onClose: () => void;
}) {
  useEscape(onClose);
  const { left, top } = contextMenuPosition(x, y, entries.length, window.innerWidth, window.innerHeight);
  const panel = useRef<HTMLDivElement>(null);
  // The placement above works from an estimate; a panel wider or taller than
  // that is moved back inside the window once its real size is known.
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    if (r.right > window.innerWidth) el.style.left = `${Math.max(0, window.innerWidth - r.width)}px`;
    if (r.bottom > window.innerHeight) el.style.top = `${Math.max(0, window.innerHeight - r.height)}px`;
  });
  return (
    <div
      className="fixed inset-0 z-30"
      data-testid="menu-layer"
      onMouseDown={onClose}
      onContextMenu={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <div
        ref={panel}
        role="menu"
        className={`fixed ${PANEL}`}
        style={{ left, top }}
        onMouseDown={(e) => e.stopPropagation()}
        onContextMenu={(e) => e.stopPropagation()}
      >
        <MenuItems entries={entries} close={onClose} />
      </div>
    </div>
  );
}
