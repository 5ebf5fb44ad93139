// The layers over the panes that greet and inform the user, in drawing order:
// the welcome screens, the notes on what is new, the add-account dialog.
// The focus follows the store's dialogs from here, as this is always drawn.
import { AddAccountDialog } from './AddAccountDialog';
import { useDialogFocus } from './dialogFocus';
import { WelcomeScreens } from './Welcome';
import { WhatsNewDialog } from './WhatsNewDialog';

export function OnboardingLayers() {
  useDialogFocus();
  return (
    <>
      <WelcomeScreens />
      <WhatsNewDialog />
      <AddAccountDialog />
    </>
  );
}
