// The Link button's question: a small dialog of the page, in its theme, asking
// for the address with "https://" filled in.
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { Button, TEXT_INPUT } from '../controls/controls';
import { ModalLayer } from '../controls/ModalLayer';

export function LinkDialog({ onLink, onClose }: {
  /** Sets the link; answers why the address was refused, or null once it is set. */
  onLink: (address: string) => string | null;
  onClose: () => void;
}) {
  const heading = useId();
  const field = useRef<HTMLInputElement>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    // Selected, as a prompt's filled-in text is: a pasted address replaces it.
    field.current?.select();
  }, []);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const refused = onLink(field.current?.value ?? '');
    if (refused) {
      setError(refused);
      field.current?.focus();
    }
  };

  return (
    // ModalLayer already keeps Tab and Escape to the dialog; this keeps the other
    // keys typed here to it too, so that Mod+Enter does not send the message behind.
    <div onKeyDown={(e) => e.stopPropagation()}>
      <ModalLayer labelledBy={heading} width={380} onClose={onClose}>
        <form className="flex flex-col gap-3 p-4" onSubmit={submit} noValidate>
          <h2 id={heading} className="text-[15px] font-semibold">Link address</h2>
          <input
            ref={field}
            aria-labelledby={heading}
            defaultValue="https://"
            inputMode="url"
            autoComplete="off"
            spellCheck={false}
            className={`${TEXT_INPUT} w-full`}
            onChange={() => setError('')}
          />
          {error && <p role="alert" className="text-[13px] text-danger">{error}</p>}
          <div className="flex justify-end gap-2">
            <Button onClick={onClose}>Cancel</Button>
            <Button type="submit" variant="primary">Add link</Button>
          </div>
        </form>
      </ModalLayer>
    </div>
  );
}
