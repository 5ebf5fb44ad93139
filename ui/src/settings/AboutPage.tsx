// Settings, About: the version, where the mail lives and how it is protected,
// the update box, the licence and the credits.
import { Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
import icon from '../../assets/128x128.png';
import { api, errorText } from '../api/client';
import type { AppInfo, Available } from '../api/types';
import { Button, LinkButton } from '../controls/controls';
import { appStore, useApp } from '../store/app';
import { PROJECT, openPage } from './projectLinks';
import { COPIED_MS, CREDITS, PAGE_VERSION, encryptionText, systemCommand } from './updateOffer';

type Phase = 'idle' | 'checking' | 'current' | 'installing';

function Alert({ text }: { text: string }) {
  return text ? <p role="alert" className="selectable text-[13px] text-danger">{text}</p> : null;
}

const DownloadButton = () => <Button onClick={() => openPage(PROJECT.download)}>Open the download page</Button>;

function CopyableCommand({ command }: { command: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    clearTimeout(timer.current);
    navigator.clipboard.writeText(command).then(() => setCopied(true), () => undefined);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <div className="flex items-center gap-2">
      <code className="selectable min-w-0 flex-1 overflow-x-auto rounded-md border border-edge bg-card px-2.5 py-1.5 font-mono text-[13px] whitespace-nowrap">
        {command}
      </code>
      <Button onClick={copy}>{copied ? 'Copied' : 'Copy'}</Button>
    </div>
  );
}

function Offer({ offer, phase, error, install }: { offer: Available; phase: Phase; error: string; install: () => void }) {
  const command = offer.how === 'system' ? systemCommand(offer.package) : null;
  return (
    <div role="status" className="flex flex-col gap-2.5 rounded-xl border border-brand/40 bg-brand/5 p-4">
      <div>
        <p className="font-semibold">Version {offer.version} is available</p>
        {offer.notes && <p className="selectable mt-1 whitespace-pre-line text-ink2">{offer.notes}</p>}
      </div>
      {offer.how === 'install' && (
        <div className="flex flex-wrap items-center gap-3">
          <Button variant="primary" onClick={install}>{phase === 'installing' ? 'Installing…' : 'Install and restart'}</Button>
          <span className="text-[13px] text-ink2">The update is checked against Quillmere's signing key before it is installed.</span>
        </div>
      )}
      {command && (
        <>
          <p>Your system installs it with its normal updates, or right now with:</p>
          <CopyableCommand command={command} />
          <p className="text-ink2">Then quit Quillmere from the tray and start it again.</p>
        </>
      )}
      {(offer.how === 'download' || (offer.how === 'system' && !command)) && <div><DownloadButton /></div>}
      <Alert text={error} />
      {error && offer.how === 'install' && <div><DownloadButton /></div>}
    </div>
  );
}

function UpdateBox({ version }: { version: string }) {
  const offer = useApp((s) => s.update);
  const [phase, setPhase] = useState<Phase>('idle');
  const [error, setError] = useState('');
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => { alive.current = false; };
  }, []);

  const check = async () => {
    if (phase === 'checking') return;
    setPhase('checking');
    setError('');
    try {
      const found = await api.checkUpdate();
      // The offer lives in the store, so the sidebar's notice follows it.
      appStore.setState({ update: found });
      if (alive.current) setPhase(found ? 'idle' : 'current');
    } catch (e) {
      if (!alive.current) return;
      setError(errorText(e));
      setPhase('idle');
    }
  };

  const install = async () => {
    // A second press while installing would start a second installation.
    if (phase === 'installing') return;
    setPhase('installing');
    setError('');
    try {
      await api.installUpdate();
    } catch (e) {
      if (!alive.current) return;
      setError(errorText(e));
      setPhase('idle');
    }
  };

  if (offer) return <Offer offer={offer} phase={phase} error={error} install={install} />;
  const text = phase === 'current'
    ? `Version ${version} is the newest.`
    : phase === 'checking' ? 'Checking…' : 'Quillmere looks for a new version a few times a day.';
  return (
    <div className="flex flex-col gap-2 rounded-xl border border-edge p-4">
      <div className="flex items-center gap-3">
        <p className="flex-1">{text}</p>
        <Button onClick={check}>Check now</Button>
      </div>
      <Alert text={error} />
    </div>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex gap-4 border-t border-edge py-3">
      <dt className="w-36 shrink-0 text-ink2">{label}</dt>
      <dd className="min-w-0 flex-1">{children}</dd>
    </div>
  );
}

export function AboutPage() {
  const setWelcome = useApp((s) => s.setWelcome);
  const [info, setInfo] = useState<AppInfo | null>(null);

  useEffect(() => {
    let live = true;
    api.appInfo().then(
      (answer) => { if (live) setInfo(answer); },
      (e) => console.error('app_info failed', e),
    );
    return () => { live = false; };
  }, []);

  return (
    <div className="flex flex-col gap-5">
      <div className="flex items-center gap-4">
        <img src={icon} alt="" className="h-16 w-16" />
        <div>
          <h2 className="text-2xl font-semibold">Quillmere</h2>
          <p className="text-ink2">{info ? `Version ${info.version}` : 'Browser preview on sample mail'}</p>
        </div>
      </div>
      <p>An open-source mail client. Your mail is kept on this computer, encrypted, and in sync with your mail server.</p>
      <UpdateBox version={info?.version ?? PAGE_VERSION} />
      <dl>
        <Row label="Licence">
          <p>
            Quillmere is free software under the GNU General Public License, version 3 or later: you may use, study,
            share and change it.
          </p>
          <p className="mt-1">
            <LinkButton onClick={() => openPage(PROJECT.licence)}>Read the licence</LinkButton>
            {' · '}
            <LinkButton onClick={() => openPage(PROJECT.repository)}>View the code</LinkButton>
          </p>
        </Row>
        {info && (
          <>
            <Row label="Mail database">
              <span className="selectable break-all">{`${info.dataDir}/quillmere.db`}</span>
            </Row>
            <Row label="Encryption">{encryptionText(info.cipher)}</Row>
            <Row label="Database version">{info.schemaVersion}</Row>
          </>
        )}
        <Row label="Built with">
          {CREDITS.map(([name, url], i) => (
            <Fragment key={name}>
              {i > 0 && ', '}
              <LinkButton onClick={() => openPage(url)}>{name}</LinkButton>
            </Fragment>
          ))}
        </Row>
      </dl>
      <div>
        <Button onClick={() => setWelcome(true)}>Show the welcome screens again</Button>
      </div>
    </div>
  );
}
