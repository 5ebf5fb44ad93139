// Where the composer sits while a draft is open.
// TODO(compose): replace with the composer once it is part of the page.
import { appStore, useApp } from '../../store/app';
import { Button } from '../../controls/controls';

export function ComposerSlot() {
  const draft = useApp((s) => s.draft);
  if (!draft) return null;
  return (
    <section aria-label="Composer" className="flex flex-col gap-2 p-5">
      <p className="text-ink2">To: <span className="selectable text-ink">{draft.to}</span></p>
      <p className="text-ink2">Subject: <span className="selectable text-ink">{draft.subject}</span></p>
      <div>
        <Button onClick={() => appStore.setState({ draft: null })}>Close</Button>
      </div>
    </section>
  );
}
