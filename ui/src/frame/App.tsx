import { useEffect, useLayoutEffect, useState } from 'react';
import { appStore, useApp, type App as AppStore } from '../store/app';
import { appearance, applyAppearance } from './theme';
import { Divider } from './Divider';
import { Guard } from './Guard';
import { NoticeBar } from './NoticeBar';
import { ABOVE_NOTICE } from '../controls/controls';
import { FOLDER_PANE, LIST_PANE } from './layout';
import { isEditableTarget, isMacAgent, shortcutFor, type ShortcutAction } from './shortcuts';
import { composeHooks } from './compose';
import { FolderPane } from '../mail/FolderPane';
import { MessageList } from '../mail/MessageList';
import { ReadingPaneSlot } from '../mail/ReadingPaneSlot';
import { ComposerSlot, loadComposerWhenIdle } from './ComposerSlot';
import { SettingsSlot } from '../settings/SettingsSlot';
import { OnboardingLayers } from '../settings/OnboardingLayers';
import { SourceDialog } from '../mail/reading/SourceDialog';

function run(action: ShortcutAction, s: AppStore) {
  const targets = s.targets();
  switch (action) {
    case 'compose':
      return composeHooks.compose();
    case 'reply':
    case 'reply-all':
    case 'forward':
      return composeHooks.reply(action);
    case 'undo':
      return s.toast?.action?.run();
    case 'mark-read':
    case 'mark-unread':
      for (const id of targets) void s.setFlags(id, { unread: action === 'mark-unread' });
      return;
    case 'delete':
      return void s.deleteMessages(targets);
    case 'archive':
      return void s.moveMessages(targets, { role: 'archive' });
    case 'flag':
      if (s.detail && s.detail.id === s.messageId) void s.setFlags(s.detail.id, { flagged: !s.detail.flagged });
      return;
    case 'next':
      return s.step(1);
    case 'previous':
      return s.step(-1);
  }
}

function onKeyDown(e: KeyboardEvent) {
  if (e.defaultPrevented) return;
  const s = appStore.getState();
  const action = shortcutFor(
    {
      key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, shiftKey: e.shiftKey,
      inField: isEditableTarget(e.target),
    },
    {
      isMac: isMacAgent(navigator.userAgent),
      // The source dialog also rests them, so Delete never acts on a message hidden behind it.
      overlayOpen: s.dialog !== null || s.welcome || s.whatsNew !== null || s.sourceOf !== null,
      composerOpen: s.draft !== null,
      hasOpenMessage: s.messageId !== null,
      hasTargets: s.targets().length > 0,
      noticeHasAction: !!s.toast?.action,
    },
  );
  if (!action) return;
  e.preventDefault();
  run(action, s);
}

/** Applies the appearance preferences; its own component, so a change redraws nothing else. */
function Appearance() {
  const settings = useApp((s) => s.settings);
  const systemFont = useApp((s) => s.systemFont);
  useLayoutEffect(() => {
    applyAppearance(document.documentElement, appearance(settings, systemFont));
  }, [settings, systemFont]);
  return null;
}

export function App() {
  const [folderWidth, setFolderWidth] = useState(FOLDER_PANE.start);
  const [listWidth, setListWidth] = useState(LIST_PANE.start);
  const folderId = useApp((s) => s.folderId);
  const messageId = useApp((s) => s.messageId);
  const composing = useApp((s) => s.draft !== null);

  useEffect(() => {
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
  useEffect(() => loadComposerWhenIdle(), []);

  return (
    <>
      <Appearance />
      <div className={`flex h-full w-full ${ABOVE_NOTICE}`}>
        <FolderPane width={folderWidth} />
        <Divider {...FOLDER_PANE} value={folderWidth} onChange={setFolderWidth} />
        <div style={{ width: listWidth }} className="flex shrink-0 flex-col">
          <Guard name="The message list" resetKey={folderId}>
            <MessageList />
          </Guard>
        </div>
        <Divider {...LIST_PANE} value={listWidth} onChange={setListWidth} />
        <main className="flex min-w-0 flex-1 flex-col">
          <Guard name="This message" resetKey={messageId}>
            {composing ? <ComposerSlot /> : <ReadingPaneSlot />}
          </Guard>
        </main>
      </div>
      <SettingsSlot />
      <OnboardingLayers />
      <NoticeBar />
      <SourceDialog />
    </>
  );
}
