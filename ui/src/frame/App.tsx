import { useEffect, useLayoutEffect, useState } from 'react';
import { useApp } from '../store/app';
import { appearance, applyAppearance } from './theme';
import { Divider } from './Divider';
import { Guard } from './Guard';
import { NoticeBar } from './NoticeBar';
import { ABOVE_NOTICE } from '../controls/controls';
import { followPressTimes } from '../controls/lateLayer';
import { FOLDER_PANE, LIST_PANE } from './layout';
import { listenForShortcuts } from './windowKeys';
import { FolderPane } from '../mail/FolderPane';
import { followFrameLinks } from '../mail/frameLinks';
import { MessageList } from '../mail/MessageList';
import { ReadingPaneSlot } from '../mail/ReadingPaneSlot';
import { ComposerSlot, loadComposerWhenIdle } from './ComposerSlot';
import { SettingsSlot } from '../settings/SettingsSlot';
import { OnboardingLayers } from '../settings/OnboardingLayers';
import { SourceDialog } from '../mail/reading/SourceDialog';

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

  useEffect(() => listenForShortcuts(), []);
  useEffect(() => followFrameLinks(), []);
  useEffect(() => followPressTimes(), []);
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
