// Web pages of the project and the credits, opened in the browser.
import { api } from '../api/client';

export const PROJECT = {
  repository: 'https://github.com/quillmere/quillmere',
  sponsor: 'https://github.com/sponsors/quillmere',
  privacy: 'https://quillmere.org/privacy',
  changes: 'https://github.com/quillmere/quillmere/releases',
  download: 'https://quillmere.org/download',
  licence: 'https://www.gnu.org/licenses/gpl-3.0.html',
};

/** Opens a web page in the browser; a failure shows nothing. */
export function openPage(url: string): void {
  api.openLink(url).catch(() => undefined);
}
