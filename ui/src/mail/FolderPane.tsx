// The folder sidebar: the header with the two buttons, "New mail", All inboxes,
// the favourites, each account's folders, the update notice and the sync status.
import {
  Archive, ArrowUp, Ellipsis, Folder as FolderIcon, Inbox, MailOpen, MailX, Pencil, Plus, RefreshCw, Send,
  Settings, Star, Trash2,
} from 'lucide-react';
import { useState, type DragEvent, type ReactNode } from 'react';
import icon128 from '../../assets/128x128.png';
import { ALL_INBOXES, allInboxes, appStore, searching, useApp } from '../store/app';
import type { Folder, FolderRole } from '../api/types';
import { IconButton } from '../controls/controls';
import { ContextMenu } from '../controls/Menu';
import type { MenuEntry } from '../controls/menuModel';
import { composeHooks } from '../frame/compose';
import { MESSAGES_TYPE, readDragged } from './dragData';
import { folderDepths } from './folderTree';
import { SyncStatus } from './SyncStatus';
import { favouriteLabel, isBusy } from '../lib/syncStatus';

const icon = { size: 16, strokeWidth: 1.6, 'aria-hidden': true } as const;

const ROLE_ICONS: Record<FolderRole, typeof Inbox> = {
  inbox: Inbox, drafts: Pencil, sent: Send, trash: Trash2, junk: MailX, archive: Archive, custom: FolderIcon,
};

export const CROSS_ACCOUNT_NOTICE = 'Messages can only be moved within their own account.';

/** Moves dropped messages into `folder`, or refuses: other data is ignored, another account's messages get a notice. */
export function dropOnFolder(folder: Folder, data: string): void {
  const dragged = readDragged(data);
  if (!dragged || folder.id === ALL_INBOXES) return;
  const s = appStore.getState();
  if (dragged.accountId !== folder.accountId) {
    s.showToast(CROSS_ACCOUNT_NOTICE);
    return;
  }
  void s.moveMessages(dragged.ids, { folderId: folder.id });
}

function FolderEntry({ folder, label, favourite, depth = 0, onMenu }: {
  folder: Folder;
  label?: string;
  favourite?: boolean;
  /** Folders it lies inside, drawn above it in the same list. */
  depth?: number;
  onMenu: (folder: Folder, x: number, y: number) => void;
}) {
  const current = useApp((s) => s.folderId === folder.id && !searching(s));
  const selectFolder = useApp((s) => s.selectFolder);
  const [target, setTarget] = useState(false);
  const Icon = favourite ? Star : ROLE_ICONS[folder.role];
  const accepts = (e: DragEvent) => folder.id !== ALL_INBOXES && e.dataTransfer.types.includes(MESSAGES_TYPE);
  return (
    <li>
      <button
        type="button"
        title={label ?? folder.name}
        aria-current={current ? 'true' : undefined}
        onClick={() => void selectFolder(folder.id)}
        onContextMenu={(e) => {
          e.preventDefault();
          onMenu(folder, e.clientX, e.clientY);
        }}
        onDragOver={(e) => {
          if (!accepts(e)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
          setTarget(true);
        }}
        onDragLeave={() => setTarget(false)}
        onDrop={(e) => {
          setTarget(false);
          if (!accepts(e)) return;
          e.preventDefault();
          dropOnFolder(folder, e.dataTransfer.getData(MESSAGES_TYPE));
        }}
        style={depth > 0 ? { paddingLeft: `${0.5 + depth}rem` } : undefined}
        className={`flex w-full items-center gap-2 rounded-lg px-2 py-1 text-left ${
          target ? 'bg-soft text-ink' : current ? 'bg-sel font-semibold text-ink' : 'text-ink2 hover:bg-hover'
        }`}
      >
        <Icon {...icon} className="shrink-0" />
        <span className="min-w-0 flex-1 truncate">{label ?? folder.name}</span>
        {folder.unread > 0 && <span className="tabular shrink-0 text-[12px] text-ink3">{folder.unread}</span>}
      </button>
    </li>
  );
}

function AccountSection({ address, folders, onMenu }: {
  address: string;
  folders: Folder[];
  onMenu: (folder: Folder, x: number, y: number) => void;
}) {
  const [unfolded, setUnfolded] = useState(false);
  const currentCustom = useApp((s) => folders.some((f) => f.role === 'custom' && f.id === s.folderId));
  const main = folders.filter((f) => f.role !== 'custom');
  const custom = folders.filter((f) => f.role === 'custom');
  const shown = unfolded || currentCustom;
  const depths = new Map([...folderDepths(main, folders), ...folderDepths(custom, folders)]);
  return (
    <section aria-label={address} className="mt-3">
      <h2 title={address} className="truncate px-2 pb-0.5 text-[12px] text-ink3">{address}</h2>
      <ul>
        {main.map((f) => <FolderEntry key={f.id} folder={f} depth={depths.get(f.id)} onMenu={onMenu} />)}
        {custom.length > 0 && (
          <li>
            <button
              type="button"
              aria-expanded={shown}
              onClick={() => setUnfolded(!shown)}
              className="flex w-full items-center gap-2 rounded-lg px-2 py-1 text-left text-ink2 hover:bg-hover"
            >
              <Ellipsis {...icon} className="shrink-0" />
              <span>{shown ? 'Less' : 'More'}</span>
            </button>
          </li>
        )}
        {shown && custom.map((f) => <FolderEntry key={f.id} folder={f} depth={depths.get(f.id)} onMenu={onMenu} />)}
      </ul>
    </section>
  );
}

function folderMenu(folder: Folder): MenuEntry[] {
  const s = () => appStore.getState();
  const entries: MenuEntry[] = [
    { label: 'Mark all as read', icon: <MailOpen {...icon} />, onSelect: () => void s().markFolderRead(folder) },
  ];
  if (folder.id !== ALL_INBOXES) {
    entries.push({
      label: folder.favorite ? 'Remove from Favorites' : 'Add to Favorites',
      icon: <Star {...icon} />,
      onSelect: () => void s().toggleFavorite(folder),
    });
  }
  return entries;
}

function Header() {
  const syncNow = useApp((s) => s.syncNow);
  const setDialog = useApp((s) => s.setDialog);
  const spinning = useApp((s) => Object.values(s.progress).some(isBusy));
  return (
    <div className="flex items-center gap-2 px-1">
      <img src={icon128} alt="" width={22} height={22} className="h-[22px] w-[22px]" />
      {/* Shrinks before the buttons would leave the pane at large text sizes. */}
      <span className="min-w-0 flex-1 truncate text-[17px] font-semibold text-ink">Quillmere</span>
      <IconButton
        label="Check for new mail"
        icon={<RefreshCw {...icon} className={spinning ? 'animate-spin' : ''} />}
        onClick={() => void syncNow()}
      />
      <IconButton label="Settings" icon={<Settings {...icon} />} onClick={() => setDialog('settings')} />
    </div>
  );
}

function UpdateNotice() {
  const update = useApp((s) => s.update);
  const setDialog = useApp((s) => s.setDialog);
  if (!update) return null;
  return (
    <button
      type="button"
      title={`Quillmere ${update.version} is available`}
      onClick={() => setDialog('settings', 'about')}
      className="mb-1 flex w-full items-center gap-2 rounded-lg bg-brand/10 px-2 py-1.5 text-left text-brand hover:bg-brand/15"
    >
      <ArrowUp {...icon} className="shrink-0" />
      <span className="truncate">Update available: {update.version}</span>
    </button>
  );
}

export function FolderPane({ width }: { width: number }) {
  const accounts = useApp((s) => s.accounts);
  const folders = useApp((s) => s.folders);
  const setDialog = useApp((s) => s.setDialog);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);
  const openMenu = (folder: Folder, x: number, y: number) => setMenu({ x, y, entries: folderMenu(folder) });
  const favourites = folders.filter((f) => f.favorite && f.role !== 'inbox');

  let list: ReactNode;
  if (accounts.length === 0) {
    list = (
      <button
        type="button"
        onClick={() => setDialog('add-account')}
        className="mt-2 flex w-full items-center gap-2 rounded-lg px-2 py-1 text-left text-ink2 hover:bg-hover"
      >
        <Plus {...icon} />
        Add account
      </button>
    );
  } else {
    list = (
      <>
        <ul>
          <FolderEntry folder={allInboxes(folders)} onMenu={openMenu} />
          {favourites.map((f) => (
            <FolderEntry key={f.id} folder={f} favourite label={favouriteLabel(f, accounts)} onMenu={openMenu} />
          ))}
        </ul>
        {accounts.map((a) => (
          <AccountSection key={a.id} address={a.address} folders={folders.filter((f) => f.accountId === a.id)} onMenu={openMenu} />
        ))}
      </>
    );
  }

  return (
    <nav aria-label="Folders" style={{ width }} className="flex shrink-0 flex-col gap-2 bg-canvas px-2 pb-2 pt-3">
      <Header />
      <button
        type="button"
        onClick={() => composeHooks.compose()}
        className="flex w-full items-center justify-center gap-2 rounded-lg bg-soft px-3 py-2 font-semibold text-brand hover:brightness-[0.97]"
      >
        <Pencil {...icon} />
        New mail
      </button>
      <div className="min-h-0 flex-1 overflow-y-auto">{list}</div>
      <UpdateNotice />
      <SyncStatus />
      {menu && <ContextMenu {...menu} onClose={() => setMenu(null)} />}
    </nav>
  );
}
