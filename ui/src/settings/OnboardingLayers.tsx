// The layers over the panes that greet and inform the user, in drawing order:
// the welcome screens, the notes on what is new, the add-account dialog.
import { AddAccountDialog } from './AddAccountDialog';
import { WelcomeScreens } from './Welcome';
import { WhatsNewDialog } from './WhatsNewDialog';

export function OnboardingLayers() {
  return (
    <>
      <WelcomeScreens />
      <WhatsNewDialog />
      <AddAccountDialog />
    </>
  );
}
