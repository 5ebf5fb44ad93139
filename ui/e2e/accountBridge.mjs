// Laid over the stand-in bridge of fakeBridge.mjs (installed before it, in the
// same page): the accounts start as given, `add_account` signs in only with
// the right password (else it answers `refusal`), and the version and update commands answer as told.
// Runs inside the page: it must not refer to anything outside itself.
export function installAccountBridge({
  accounts = [], version = '0.1.12', rightPassword = 'right-password', offer = null, installError = null,
  refusal = 'The server refused the sign-in: [AUTHENTICATIONFAILED] Authentication failed.',
}) {
  const inner = window.__QUILLMERE__;
  const list = accounts.map((a) => ({ ...a }));
  // What the page sent, without the password itself: only whether it was the right one.
  window.__accounts = { requests: [] };
  const folders = () => list.map((a) => ({ id: a.id * 10, accountId: a.id, name: 'Inbox', role: 'inbox', favorite: false, unread: 0, parentId: null }));
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'list_accounts':
        return list.map((a) => ({ ...a }));
      case 'list_folders':
        return folders();
      case 'list_messages':
        return [];
      case 'app_info':
        return {
          version, schemaVersion: 9, dataDir: '/home/ann/.local/share/org.quillmere.app', cipher: '4.6.1 community',
          systemFont: '', systemFontLight: false,
        };
      case 'add_account': {
        const { password, ...rest } = args.account;
        const right = password === rightPassword;
        window.__accounts.requests.push({ ...rest, rightPassword: right });
        if (!right) return Promise.reject(refusal);
        const added = { id: list.length + 1, address: rest.address.toLowerCase(), displayName: rest.displayName, kind: 'imap', authServer: null };
        list.push(added);
        return added;
      }
      case 'update_status':
        return offer;
      case 'check_update':
        return new Promise((resolve) => { window.__answerCheck = resolve; });
      case 'install_update':
        window.__installs = (window.__installs ?? 0) + 1;
        return installError ? new Promise((_, reject) => { window.__failInstall = () => reject(installError); }) : new Promise(() => {});
      default:
        return inner.invoke(cmd, args);
    }
  };
  const own = new Set(['list_accounts', 'list_folders', 'list_messages', 'app_info', 'add_account', 'update_status',
    'check_update', 'install_update']);
  window.__QUILLMERE__ = Object.freeze({
    invoke(cmd, args) {
      if (own.has(cmd)) window.__fake.calls.push(cmd);
      return Promise.resolve().then(() => answer(cmd, args));
    },
    listen: inner.listen,
  });
}
