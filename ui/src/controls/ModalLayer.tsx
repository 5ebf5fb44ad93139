// A dialog laid on a dark overlay: a press on the overlay itself closes it,
// and the keyboard stays inside it (modal.ts).
import { useRef, type ReactNode } from 'react';
import { useModal } from './modal';
import { OVERLAY } from './controls';

interface Props {
  labelledBy: string;
  width: number;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}

export function ModalLayer({ labelledBy, width, onClose, className = '', children }: Props) {
  const box = useRef<HTMLDivElement>(null);
  useModal(box, onClose);
  return (
    <div
      className={`${OVERLAY} z-40 flex items-center justify-center bg-black/30 p-4`}
      onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        // Focusable itself, so a press on its plain text keeps the focus inside.
        tabIndex={-1}
        style={{ width }}
        className={`max-h-full max-w-full overflow-y-auto rounded-xl border border-edge bg-card text-ink shadow-2xl outline-none ${className}`}
      >
        {children}
      </div>
    </div>
  );
}
