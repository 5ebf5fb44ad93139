// Controls shared by the settings pages.
import { useId, type KeyboardEvent, type ReactNode } from 'react';
import { ToggleChip } from '../controls/controls';
import { useApp } from '../store/app';
import { shownValue, type OptionGroupSpec } from './prefs';

const NEXT: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/** Stores a preference; a refused write is not reported here, the value shown stays. */
export function useWrite() {
  const setSetting = useApp((s) => s.setSetting);
  return (key: string, value: string) => void setSetting(key, value).catch(() => undefined);
}

/**
 * A labelled row of chips that behaves as a radio group: the chip of the value
 * shown is on, pressing a chip stores its value, the arrow keys move along it.
 */
export function OptionGroup({ group }: { group: OptionGroupSpec }) {
  const id = useId();
  const stored = useApp((s) => s.settings[group.key]);
  const write = useWrite();
  const shown = shownValue(group, stored);

  const onKeyDown = (e: KeyboardEvent) => {
    const by = NEXT[e.key];
    if (!by) return;
    e.preventDefault();
    const at = group.chips.findIndex(([, v]) => v === shown);
    const to = (at + by + group.chips.length) % group.chips.length;
    e.currentTarget.querySelectorAll<HTMLElement>('[role=radio]')[to]?.focus();
    write(group.key, group.chips[to][1]);
  };

  return (
    <div className="mb-5">
      <div id={id} className="mb-1.5 text-[13px] font-semibold text-ink2">{group.label}</div>
      <div role="radiogroup" aria-labelledby={id} onKeyDown={onKeyDown} className="flex flex-wrap gap-1.5">
        {group.chips.map(([label, value]) => (
          <ToggleChip
            key={value}
            role="radio"
            on={value === shown}
            aria-pressed={undefined}
            aria-checked={value === shown}
            tabIndex={value === shown ? 0 : -1}
            onClick={() => write(group.key, value)}
          >
            {label}
          </ToggleChip>
        ))}
      </div>
    </div>
  );
}

export function PageAlert({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" className="selectable my-3 rounded-lg bg-canvas px-3 py-2 text-danger">
      {text}
    </p>
  );
}

export function Hint({ children, id }: { children: ReactNode; id?: string }) {
  return <p id={id} className="mb-5 text-[13px] leading-relaxed text-ink2">{children}</p>;
}

export function SubHeading({ children }: { children: ReactNode }) {
  return <h4 className="mb-2 mt-6 font-semibold text-ink">{children}</h4>;
}

/** A framed list of lines, each with its own buttons. */
export function FramedList({ children, label }: { children: ReactNode; label: string }) {
  return <ul aria-label={label} className="mb-5 divide-y divide-edge rounded-lg border border-edge">{children}</ul>;
}
