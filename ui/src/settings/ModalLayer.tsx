// A dialog laid on a dark overlay: a press on the overlay itself closes it.
import type { KeyboardEvent, ReactNode } from 'react';

interface Props {
  labelledBy: string;
  width: number;
  onClose: () => void;
  /** Escape pressed inside the dialog closes it too. */
  escapeCloses?: boolean;
  className?: string;
  children: ReactNode;
}

export function ModalLayer({ labelledBy, width, onClose, escapeCloses = true, className = '', children }: Props) {
  const onKeyDown = (e: KeyboardEvent) => {
    if (!escapeCloses || e.key !== 'Escape') return;
    e.stopPropagation();
    onClose();
  };
  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/30 p-4"
      onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        style={{ width }}
        className={`max-h-full max-w-full overflow-y-auto rounded-xl border border-edge bg-card text-ink shadow-2xl ${className}`}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>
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
