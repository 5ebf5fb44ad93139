// Why the open message deserves care, folded to one line at first.
import { useState } from 'react';
import { TriangleAlert } from 'lucide-react';
import type { Reason } from '../../checks/warnings';
import { Button } from '../../controls/controls';
import { foldedReasons } from '../readingText';

export function WarningBanner({ reasons, onBlock }: { reasons: Reason[]; onBlock: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div role="alert" className="flex items-start gap-2 rounded-[10px] bg-warn px-3 py-2 text-[13px] text-on-warn">
      <TriangleAlert size={18} strokeWidth={1.6} aria-hidden="true" className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1">
        {open ? (
          <>
            <p className="font-semibold">Be careful with this message</p>
            <ul className="selectable mt-1 list-disc pl-5">
              {reasons.map((r, i) => <li key={i}>{r.text}</li>)}
            </ul>
          </>
        ) : (
          <p className="pt-1.5 font-semibold">{foldedReasons(reasons)}</p>
        )}
      </div>
      <Button variant="ghost" className="text-on-warn" onClick={() => setOpen(!open)}>{open ? 'Hide' : 'Details'}</Button>
      <Button variant="ghost" className="text-on-warn" onClick={onBlock}>Block</Button>
    </div>
  );
}
