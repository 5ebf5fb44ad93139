import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';
import { mode } from './api/client';
import { BRIDGE_MISSING_TEXT } from './api/bridge';
import { App } from './frame/App';
import { appStore } from './store/app';

function BridgeMissing() {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
      <p className="text-lg font-semibold">Quillmere could not start its window.</p>
      <p className="selectable text-ink2">{BRIDGE_MISSING_TEXT}</p>
    </div>
  );
}

/**
 * How long the window may stay empty while the store's first answers are on
 * their way. The core answers from its local store well within it; past it the
 * frame is drawn with its "Loading…" list rather than leave the window blank.
 */
const FIRST_ANSWERS_WAIT_MS = 400;

let drawn = false;
function draw() {
  if (drawn) return;
  drawn = true;
  createRoot(document.getElementById('root')!).render(
    <StrictMode>{mode === 'broken' ? <BridgeMissing /> : <App />}</StrictMode>,
  );
}

// The frame is drawn once, with the rows and the chosen appearance, when the
// store's first answers are in: drawing an empty frame first and the rows
// after costs a second drawing and layout, and delays the answers behind it.
if (mode === 'broken') draw();
else {
  setTimeout(draw, FIRST_ANSWERS_WAIT_MS);
  appStore.getState().init().then(draw, (e) => {
    console.error('start-up failed', e);
    draw();
  });
}
