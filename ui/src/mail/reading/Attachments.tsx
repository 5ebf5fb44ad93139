// One chip per attachment: open it, or save it where the user chooses.
import { ChevronDown, FileText } from 'lucide-react';
import { api, errorText } from '../../api/client';
import type { Attachment } from '../../api/types';
import { DropdownMenu } from '../../controls/Menu';
import { size } from '../../lib/format';
import { appStore } from '../../store/app';

const notice = (text: string) => appStore.getState().showToast(text);

export function openAttachment(id: number, index: number, name: string): void {
  notice(`Opening ${name}…`);
  api.openAttachment(id, index, name).catch((e) => notice(errorText(e)));
}

export function saveAttachment(id: number, index: number, name: string): void {
  api.saveAttachment(id, index, name).then(
    (written) => { if (written) notice(`${name} saved`); },
    (e) => notice(errorText(e)),
  );
}

export function Attachments({ id, list }: { id: number; list: Attachment[] }) {
  return (
    <ul aria-label="Attachments" className="flex flex-wrap gap-2">
      {list.map((a, i) => (
        <li key={i} className="inline-flex items-center rounded-full border border-edge bg-card">
          <button
            type="button"
            title={`Open ${a.name}`}
            onClick={() => openAttachment(id, i, a.name)}
            className="inline-flex h-8 items-center gap-1.5 rounded-l-full pl-3 pr-1 text-[13px] hover:bg-hover"
          >
            <FileText size={16} strokeWidth={1.6} aria-hidden="true" className="text-ink2" />
            <span className="max-w-[16rem] truncate">{a.name}</span>
            <span className="text-ink2">· {size(a.size)}</span>
          </button>
          <DropdownMenu
            label={`More for ${a.name}`}
            align="right"
            entries={[
              { label: 'Open', onSelect: () => openAttachment(id, i, a.name) },
              { label: 'Save as…', onSelect: () => saveAttachment(id, i, a.name) },
            ]}
          >
            <ChevronDown size={14} strokeWidth={1.6} aria-hidden="true" />
          </DropdownMenu>
        </li>
      ))}
    </ul>
  );
}
