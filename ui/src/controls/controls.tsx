import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { highlight } from '../lib/format';
import { categoryColour } from './categories';

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: 'default' | 'primary' | 'ghost';
  label?: ReactNode;
};

const VARIANTS = {
  default: 'border-edge bg-card text-ink hover:bg-hover',
  primary: 'border-line bg-soft text-on-soft font-semibold hover:brightness-[0.97]',
  ghost: 'border-transparent bg-transparent text-ink2 hover:bg-hover',
};

/** A dialog's text field, without a width: each field says its own. */
export const TEXT_INPUT = 'h-[34px] rounded-lg border border-edge bg-card px-2.5 text-ink placeholder:text-ink2';

/**
 * The layer a dialog or full-window screen is laid on: the whole window above
 * the room a notice that stays keeps for itself (NOTICE_ROOM, frame/notice.ts).
 */
export const OVERLAY = 'fixed inset-x-0 top-0 bottom-[var(--notice-room,0px)]';
/** The panes' row: ends above that room too. */
export const ABOVE_NOTICE = 'pb-[var(--notice-room,0px)]';

export function Button({ variant = 'default', label, children, className = '', type = 'button', ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={`inline-flex h-[34px] items-center gap-1.5 whitespace-nowrap rounded-full border px-3.5 disabled:cursor-default disabled:opacity-50 ${VARIANTS[variant]} ${className}`}
      {...rest}
    >
      {label ?? children}
    </button>
  );
}

type IconButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  label: string;
  icon: ReactNode;
  active?: boolean;
};

export function IconButton({ label, icon, active, className = '', type = 'button', ...rest }: IconButtonProps) {
  return (
    <button
      type={type}
      aria-label={label}
      title={label}
      aria-pressed={active === undefined ? undefined : active}
      className={`inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-lg hover:bg-hover ${active ? 'text-brand' : 'text-ink2'} ${className}`}
      {...rest}
    >
      {icon}
    </button>
  );
}

type ChipProps = ButtonHTMLAttributes<HTMLButtonElement> & { on: boolean };

export function ToggleChip({ on, children, className = '', type = 'button', ...rest }: ChipProps) {
  return (
    <button
      type={type}
      aria-pressed={on}
      className={`inline-flex h-7 items-center gap-1 whitespace-nowrap rounded-full border px-3 text-[13px] ${
        on ? 'border-line bg-soft font-semibold text-on-soft' : 'border-edge bg-card text-ink2 hover:bg-hover'
      } ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}

/** A button that looks like a link. */
export function LinkButton({ onClick, id, children }: { onClick: () => void; id?: string; children: ReactNode }) {
  return (
    <button type="button" id={id} className="text-brand underline-offset-2 hover:underline" onClick={onClick}>
      {children}
    </button>
  );
}

export function Separator() {
  return <span aria-hidden="true" className="mx-1.5 inline-block h-5 w-px shrink-0 bg-edge" />;
}

export function CategoryDot({ name }: { name: string }) {
  return (
    <span
      role="img"
      title={name}
      aria-label={`${name} category`}
      className="inline-block h-2.5 w-2.5 shrink-0 rounded-full"
      style={{ background: categoryColour(name) }}
    />
  );
}

export function HitText({ text, search }: { text: string; search?: string }) {
  if (!search) return <>{text}</>;
  return (
    <>
      {highlight(text, search).map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </>
  );
}
