// The pages of the settings dialog, in the order of its navigation column.
// A page without a component shows a placeholder until it is built.
import type { ComponentType } from 'react';
import {
  Bell, CircleUser, CloudDownload, Funnel, Heart, Info, Palette, ShieldLock, Signature, type LucideIcon,
} from 'lucide-react';
import { AccountsPage } from './AccountsPage';
import { SyncPage } from './SyncPage';
import { AppearancePage } from './AppearancePage';
import { PrivacyPage } from './PrivacyPage';
import { RulesPage } from './RulesPage';
import { NotificationsPage } from './NotificationsPage';
import { AboutPage } from './AboutPage';
import { SponsorPage } from './SponsorPage';
import { SignaturesPage } from './SignaturesPage';

export interface SettingsPageEntry {
  key: string;
  label: string;
  icon: LucideIcon;
  Page?: ComponentType;
  /** Drawn in the danger colour in the navigation column. */
  danger?: boolean;
}

export const SETTINGS_PAGES: SettingsPageEntry[] = [
  { key: 'accounts', label: 'Accounts', icon: CircleUser, Page: AccountsPage },
  { key: 'signatures', label: 'Signatures', icon: Signature, Page: SignaturesPage },
  { key: 'sync', label: 'Sync and storage', icon: CloudDownload, Page: SyncPage },
  { key: 'appearance', label: 'Appearance', icon: Palette, Page: AppearancePage },
  { key: 'privacy', label: 'Privacy', icon: ShieldLock, Page: PrivacyPage },
  { key: 'rules', label: 'Rules', icon: Funnel, Page: RulesPage },
  { key: 'notifications', label: 'Notifications', icon: Bell, Page: NotificationsPage },
  { key: 'about', label: 'About', icon: Info, Page: AboutPage },
  { key: 'sponsor', label: 'Sponsor', icon: Heart, Page: SponsorPage, danger: true },
];

/** The page for a key; an unknown key shows the first page. */
export function pageFor(key: string): SettingsPageEntry {
  return SETTINGS_PAGES.find((p) => p.key === key) ?? SETTINGS_PAGES[0];
}
