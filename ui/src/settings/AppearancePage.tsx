// Settings, Appearance: font, sizes, clock, theme, list layout and the undo delay.
import { useApp } from '../store/app';
import { OptionGroup } from './controls';
import { appearanceGroups } from './prefs';

export function AppearancePage() {
  const family = useApp((s) => s.systemFont.family);
  return (
    <div>
      {appearanceGroups(family).map((g) => <OptionGroup key={g.key} group={g} />)}
    </div>
  );
}
