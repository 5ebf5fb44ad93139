// The search filters toolbar: account, attachment and date chips, and the custom range.
import { Calendar, Paperclip } from 'lucide-react';
import { useApp } from '../store/app';
import { Separator, ToggleChip } from '../controls/controls';
import { afterFromDay, beforeFromDay, DATE_CHIPS, dayOfAfter, dayOfBefore } from './listModel';

const icon = { size: 14, strokeWidth: 1.6, 'aria-hidden': true } as const;

function DateField({ label, value, onChange }: { label: string; value: string; onChange: (day: string) => void }) {
  return (
    <input
      type="date"
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className="rounded-md border border-edge bg-card px-1.5 py-0.5 text-ink"
    />
  );
}

/** A mouse wheel's turn moves a row that only scrolls sideways. */
export function scrollSideways(e: { currentTarget: HTMLElement; deltaX: number; deltaY: number }) {
  const row = e.currentTarget;
  if (Math.abs(e.deltaY) > Math.abs(e.deltaX) && row.scrollWidth > row.clientWidth) row.scrollLeft += e.deltaY;
}

export function SearchFilters() {
  const accounts = useApp((s) => s.accounts);
  const filters = useApp((s) => s.filters);
  const setFilters = useApp((s) => s.setFilters);
  return (
    // One row that scrolls sideways: wrapped, the chips of a few accounts
    // took four rows of a list pane at its default width. It shows no
    // scrollbar: WebKitGTK's overlay scrollbar takes clicks over the lower
    // 21 px of a scroller, which is all of a chip. The wheel, a touchpad and
    // the focus moving along the chips scroll it.
    <div
      role="toolbar"
      aria-label="Search filters"
      onWheel={scrollSideways}
      className="flex items-center gap-1.5 overflow-x-auto [scrollbar-width:none] [&>*]:shrink-0"
    >
      <ToggleChip on={filters.accountId === null} onClick={() => void setFilters({ accountId: null })}>All accounts</ToggleChip>
      {accounts.map((a) => (
        <ToggleChip key={a.id} on={filters.accountId === a.id} onClick={() => void setFilters({ accountId: a.id })}>
          {a.address}
        </ToggleChip>
      ))}
      <Separator />
      <ToggleChip on={filters.hasAttachment} onClick={() => void setFilters({ hasAttachment: !filters.hasAttachment })}>
        <Paperclip {...icon} />
        Has attachment
      </ToggleChip>
      <Separator />
      {DATE_CHIPS.map((c) => (
        <ToggleChip key={c.value} on={filters.date === c.value} onClick={() => void setFilters({ date: c.value })}>
          {c.value === 'custom' && <Calendar {...icon} />}
          {c.label}
        </ToggleChip>
      ))}
      {filters.date === 'custom' && (
        <span className="flex items-center gap-1.5 text-[13px] text-ink2">
          <DateField label="From date" value={dayOfAfter(filters.after)} onChange={(v) => void setFilters({ after: afterFromDay(v) })} />
          to
          <DateField label="To date" value={dayOfBefore(filters.before)} onChange={(v) => void setFilters({ before: beforeFromDay(v) })} />
        </span>
      )}
    </div>
  );
}
