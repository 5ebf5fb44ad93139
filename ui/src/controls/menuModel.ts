import type { ReactNode } from 'react';

export interface PlainEntry {
  label: string;
  icon?: ReactNode;
  onSelect: () => void;
  danger?: boolean;
  checked?: boolean;
}

export interface SubmenuEntry {
  label: string;
  icon?: ReactNode;
  submenu: { label: string; onSelect: () => void }[];
}

export type CustomEntry = (close: () => void) => ReactNode;

export type MenuEntry = 'divider' | CustomEntry | SubmenuEntry | PlainEntry;

export const CONTEXT_MENU_RIGHT_ROOM = 230;
export const ENTRY_HEIGHT_ESTIMATE = 32;
export const PANEL_PADDING_ESTIMATE = 16;

/** Where a context menu opened at the pointer starts, kept inside the window. */
export function contextMenuPosition(
  x: number, y: number, entryCount: number, width: number, height: number,
): { left: number; top: number } {
  return {
    left: Math.min(x, width - CONTEXT_MENU_RIGHT_ROOM),
    top: Math.min(y, height - ENTRY_HEIGHT_ESTIMATE * entryCount - PANEL_PADDING_ESTIMATE),
  };
}
