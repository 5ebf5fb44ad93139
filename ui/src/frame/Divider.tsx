import { useRef } from 'react';
import { ARROW_STEP, clamp } from './layout';

export function Divider({ label, value, min, max, onChange }: {
  label: string;
  value: number;
  min: number;
  max: number;
  onChange: (width: number) => void;
}) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={value}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      className="group relative z-10 w-px shrink-0 cursor-col-resize bg-edge hover:bg-line focus-visible:bg-line"
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { x: e.clientX, width: value };
      }}
      onPointerMove={(e) => {
        if (drag.current) onChange(clamp(drag.current.width + e.clientX - drag.current.x, min, max));
      }}
      onPointerUp={(e) => {
        drag.current = null;
        e.currentTarget.releasePointerCapture(e.pointerId);
      }}
      onLostPointerCapture={() => {
        drag.current = null;
      }}
      onKeyDown={(e) => {
        if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
          e.preventDefault();
          e.stopPropagation();
          onChange(clamp(value + (e.key === 'ArrowRight' ? ARROW_STEP : -ARROW_STEP), min, max));
        }
      }}
    >
      <span aria-hidden="true" className="absolute inset-y-0 -left-1 w-2" />
    </div>
  );
}
