// Links followed in a mail's frame. Inside the application the shell keeps
// the frame from going to the link page and hands the address over instead,
// so the mail stays as it was: scrolled where it was, with its focus and its
// selection. (MailFrame still follows a frame that did land on the link page,
// for engines without that shell.)
import { api } from '../api/client';
import { linkFromHash } from '../lib/links';
import { openLink } from './composeActions';

/** Opens each link the shell reports; answers the function that stops. */
export function followFrameLinks(): () => void {
  return api.onLinkClicked((hash) => {
    const address = typeof hash === 'string' ? linkFromHash(hash) : null;
    if (address) openLink(address);
  });
}
