// A message without HTML: its text as written, with web addresses as links.
import { HitText } from '../../controls/controls';
import { api, errorText } from '../../api/client';
import { appStore } from '../../store/app';
import { plainPieces } from '../readingText';

export function PlainBody({ text, search }: { text: string; search: string }) {
  return (
    <div className="selectable whitespace-pre-wrap break-words">
      {plainPieces(text).map((p, i) =>
        p.link ? (
          <a
            key={i}
            href={p.text}
            title={p.text}
            className="text-brand underline"
            onClick={(e) => {
              e.preventDefault();
              api.openLink(p.text).catch((err) => appStore.getState().showToast(errorText(err)));
            }}
          >
            {p.text}
          </a>
        ) : (
          <HitText key={i} text={p.text} search={search} />
        ))}
    </div>
  );
}
