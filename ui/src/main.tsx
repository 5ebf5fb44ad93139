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

// The store starts before the first drawing, so its first commands are on
// their way while the frame draws.
if (mode !== 'broken') void appStore.getState().init();

createRoot(document.getElementById('root')!).render(
  <StrictMode>{mode === 'broken' ? <BridgeMissing /> : <App />}</StrictMode>,
);
