// @vitest-environment jsdom
// Tab and Shift+Tab at the ends of a modal dialog, as each engine names the
// keys: the focus goes round to the other end and never leaves the dialog.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { useModal } from '../src/controls/modal';

afterEach(cleanup);

function Dialog() {
  const box = useRef<HTMLDivElement>(null);
  useModal(box, () => undefined);
  return (
    <div ref={box} role="dialog" aria-modal="true" aria-label="Box" tabIndex={-1}>
      <button type="button">First</button>
      <button type="button">Middle</button>
      <button type="button">Last</button>
    </div>
  );
}

// What a key-down carries for Tab and Shift+Tab: Chromium (and WebKitGTK for
// Tab alone) names the key "Tab"; WebKitGTK gets Shift+Tab as the key symbol
// ISO_Left_Tab and reads it "Unidentified" with the code "Tab" (measured in
// WebKitGTK 2.50 under X).
const cases = [
  { engine: 'Chromium', key: 'Tab', code: 'Tab', shiftKey: true, from: 'First', to: 'Last' },
  { engine: 'WebKitGTK', key: 'Unidentified', code: 'Tab', shiftKey: true, from: 'First', to: 'Last' },
  { engine: 'either', key: 'Tab', code: 'Tab', shiftKey: false, from: 'Last', to: 'First' },
  // A key the engine cannot name on another physical key is no Tab.
  { engine: 'WebKitGTK', key: 'Unidentified', code: 'KeyQ', shiftKey: true, from: 'First', to: 'First' },
];

describe('the keys of a modal dialog', () => {
  it.each(cases)('$engine: $key ($code, shift $shiftKey) from $from goes to $to', ({ key, code, shiftKey, from, to }) => {
    render(<Dialog />);
    const start = screen.getByRole('button', { name: from });
    start.focus();
    const event = new KeyboardEvent('keydown', { key, code, shiftKey, bubbles: true, cancelable: true });
    start.dispatchEvent(event);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: to }));
    // Handled keys are the dialog's alone: the engine's own focus step never follows.
    expect(event.defaultPrevented).toBe(from !== to);
  });
});
