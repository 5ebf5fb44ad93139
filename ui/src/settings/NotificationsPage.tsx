// Settings, Notifications: new-mail notices, closing the window and starting at login.
import { Hint, OptionGroup } from './controls';
import { NOTIFICATION_GROUPS } from './prefs';

export function NotificationsPage() {
  return (
    <div>
      {NOTIFICATION_GROUPS.map((g) => <OptionGroup key={g.key} group={g} />)}
      <Hint>
        Notifications appear only while Quillmere is running. In the tray it keeps checking for mail; use the tray
        icon to open it again or to quit.
      </Hint>
    </div>
  );
}
