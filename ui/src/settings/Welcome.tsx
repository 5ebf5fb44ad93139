// The welcome screens: Welcome, Account, Look and Ready, over the whole window.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import {
  ArrowLeft, ArrowRight, Check, CircleCheck, Code, EyeOff, HandHeart, Heart, Lock, Mail, ShieldAlert, ShieldCheck,
} from 'lucide-react';
import { siGoogle } from 'simple-icons';
import icon from '../../assets/256x256.png';
import { Button, LinkButton, OVERLAY } from '../controls/controls';
import { useModal } from '../controls/modal';
import { isMacAgent } from '../frame/shortcuts';
import { useApp } from '../store/app';
import { preselectKind, type AccountKind } from './addAccount';
import { PROJECT, openPage } from './projectLinks';
import { LOOK_ROWS, SENT_ITEMS, STEPS, addedBadge, consent, stepLabel } from './welcomeSteps';

const ICON = { size: 20, strokeWidth: 1.6, 'aria-hidden': true } as const;

export function WelcomeScreens() {
  const welcome = useApp((s) => s.welcome);
  return welcome ? <Welcome /> : null;
}

function Welcome() {
  const accounts = useApp((s) => s.accounts);
  const setSetting = useApp((s) => s.setSetting);
  const setWelcome = useApp((s) => s.setWelcome);
  const [step, setStep] = useState(0);
  // Adding an account while the Account step shows moves on to Look. The count
  // is taken again whenever that step is entered, so "Back" to it stays there.
  const [baseline, setBaseline] = useState(() => accounts.length);
  const toAccount = () => {
    setBaseline(accounts.length);
    setStep(1);
  };
  const heading = useRef<HTMLHeadingElement>(null);
  const first = useRef(true);
  const box = useRef<HTMLDivElement>(null);
  // Tab stays on the screens; Escape does not end them.
  useModal(box, null);

  useEffect(() => {
    if (step !== 1 || accounts.length <= baseline) return;
    setBaseline(accounts.length);
    setStep(2);
  }, [step, accounts.length, baseline]);

  useEffect(() => {
    // Each new step is announced by moving the focus to its heading.
    if (first.current) first.current = false;
    else heading.current?.focus();
  }, [step]);

  const finish = () => {
    void setSetting('onboarded', 'yes').catch(() => undefined);
    setWelcome(false);
  };

  const screens = [
    <WelcomeStep key={0} heading={heading} next={toAccount} />,
    <AccountStep key={1} heading={heading} back={() => setStep(0)} next={() => setStep(2)} />,
    <LookStep key={2} heading={heading} back={toAccount} next={() => setStep(3)} />,
    <ReadyStep key={3} heading={heading} back={() => setStep(2)} finish={finish} />,
  ];

  return (
    <div ref={box} role="dialog" aria-modal="true" aria-label="Welcome to Quillmere" tabIndex={-1}
      className={`${OVERLAY} z-30 flex bg-card text-ink outline-none`}>
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex shrink-0 items-center gap-2.5 px-8 pt-6 pb-2">
          <img src={icon} alt="" className="h-8 w-8" />
          <span className="text-lg font-semibold">Quillmere</span>
          <Button variant="ghost" className="ml-auto" onClick={finish}>Skip</Button>
        </header>
        {screens[step]}
      </div>
      <SampleColumn />
    </div>
  );
}

type HeadingRef = React.RefObject<HTMLHeadingElement | null>;

function Step({ heading, title, top, children, buttons, step }: {
  heading: HeadingRef;
  title: string;
  top?: ReactNode;
  children: ReactNode;
  buttons: ReactNode;
  step: number;
}) {
  return (
    <>
      <div className="flex min-h-0 flex-1 overflow-y-auto px-8">
        <div className="my-auto w-full max-w-[460px] py-6">
          {top}
          <h1 ref={heading} tabIndex={-1} className="mb-2 text-[1.6rem] leading-tight font-semibold outline-none">{title}</h1>
          {children}
        </div>
      </div>
      <footer className="flex shrink-0 items-center gap-2 border-t border-edge px-8 py-4">
        {buttons}
        <div role="group" aria-label={stepLabel(step)} className="ml-auto flex items-center gap-1.5">
          {STEPS.map((name, i) => (
            <span key={name} className={`h-2 rounded-full ${i === step ? 'w-6 bg-brand' : 'w-2 bg-edge'}`} />
          ))}
        </div>
      </footer>
    </>
  );
}

const Back = ({ onClick }: { onClick: () => void }) => (
  <Button onClick={onClick}><ArrowLeft size={16} strokeWidth={1.6} aria-hidden="true" />Back</Button>
);

const Next = ({ children, ...rest }: { children: ReactNode; onClick: () => void; disabled?: boolean }) => (
  <Button variant="primary" {...rest}>{children} <ArrowRight size={16} strokeWidth={1.6} aria-hidden="true" /></Button>
);

function Point({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <li className="flex gap-3">
      <span className="mt-0.5 flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-soft text-on-soft">{icon}</span>
      <div>
        <p className="font-semibold">{title}</p>
        <p className="text-ink2">{children}</p>
      </div>
    </li>
  );
}

function WelcomeStep({ heading, next }: { heading: HeadingRef; next: () => void }) {
  return (
    <Step heading={heading} step={0} title="Mail that stays yours" buttons={<Next onClick={next}>Get started</Next>}>
      <p className="mb-5 text-ink2">
        Quillmere is an open-source mail app for Gmail and any other mail account. It keeps your mail on this computer
        and tells no one what you read.
      </p>
      <ul className="flex flex-col gap-4">
        <Point icon={<Lock {...ICON} />} title="Private by design">
          Your mail is stored encrypted on this computer. No tracking, no ads.
        </Point>
        <Point icon={<ShieldCheck {...ICON} />} title="Watches your back">
          Trackers are removed and suspicious messages are flagged before you click.
        </Point>
        <Point icon={<Mail {...ICON} />} title="All your mail in one place">
          Several accounts, one inbox, and search that reaches back years.
        </Point>
        <Point icon={<Code {...ICON} />} title="Free and open source">
          No price, no ads. Every line of code is public, so you can check it yourself.{' '}
          <LinkButton onClick={() => openPage(PROJECT.repository)}>View the code</LinkButton>
        </Point>
      </ul>
    </Step>
  );
}

function GoogleMark() {
  return (
    <svg viewBox="0 0 24 24" width={20} height={20} aria-hidden="true" fill={`#${siGoogle.hex}`}>
      <path d={siGoogle.path} />
    </svg>
  );
}

function KindButton({ icon, title, line, onClick }: { icon: ReactNode; title: string; line: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex w-full items-center gap-3 rounded-xl border border-edge bg-card p-4 text-left hover:bg-hover"
    >
      <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-chip">{icon}</span>
      <span className="min-w-0 flex-1">
        <span className="block font-semibold">{title}</span>
        <span className="block text-ink2">{line}</span>
      </span>
      <ArrowRight size={18} strokeWidth={1.6} aria-hidden="true" className="text-ink2" />
    </button>
  );
}

function AccountStep({ heading, back, next }: { heading: HeadingRef; back: () => void; next: () => void }) {
  const accounts = useApp((s) => s.accounts);
  const openAddAccount = useApp((s) => s.openAddAccount);
  const badge = addedBadge(accounts);
  const add = (kind: AccountKind) => {
    preselectKind(kind);
    openAddAccount();
  };
  return (
    <Step
      heading={heading}
      step={1}
      title="Add your mail account"
      buttons={(
        <>
          <Back onClick={back} />
          {accounts.length > 0 ? <Next onClick={next}>Continue</Next> : <Button onClick={next}>Do this later</Button>}
        </>
      )}
    >
      <p className="mb-5 text-ink2">
        Your password or sign-in is kept in your system's password store, never in Quillmere's files.
      </p>
      {badge && (
        <p className="mb-4 inline-flex items-center gap-1.5 rounded-full bg-soft px-3 py-1 text-[13px] font-semibold text-on-soft">
          <Check size={14} strokeWidth={2} aria-hidden="true" />{badge}
        </p>
      )}
      <div className="flex flex-col gap-3">
        <KindButton icon={<GoogleMark />} title="Gmail" line="With an app password from your Google account" onClick={() => add('google')} />
        <KindButton
          icon={<Mail {...ICON} />}
          title="Other mail account"
          line="Any provider, with your address and password (IMAP)"
          onClick={() => add('imap')}
        />
      </div>
    </Step>
  );
}

function Choice({ name, value, label, checked, onChoose }: {
  name: string;
  value: string;
  label: string;
  checked: boolean;
  onChoose: (value: string) => void;
}) {
  return (
    <label
      className="inline-flex h-8 cursor-pointer items-center rounded-full border border-edge px-3 text-[13px] text-ink2 hover:bg-hover has-[:checked]:border-line has-[:checked]:bg-soft has-[:checked]:font-semibold has-[:checked]:text-on-soft has-[:focus-visible]:outline-2 has-[:focus-visible]:outline-line"
    >
      <input type="radio" className="sr-only" name={name} value={value} checked={checked} onChange={() => onChoose(value)} />
      {label}
    </label>
  );
}

function LookStep({ heading, back, next }: { heading: HeadingRef; back: () => void; next: () => void }) {
  const settings = useApp((s) => s.settings);
  const setSetting = useApp((s) => s.setSetting);
  const [unfolded, setUnfolded] = useState(false);
  const titleId = useId();
  const foldId = useId();
  const answer = consent(settings);
  const write = (key: string, value: string) => void setSetting(key, value).catch(() => undefined);

  return (
    <Step
      heading={heading}
      step={2}
      title="Make it yours"
      buttons={(
        <>
          <Back onClick={back} />
          <Next onClick={next} disabled={answer === null}>Continue</Next>
          {answer === null && <span role="status" className="text-[13px] text-ink2">Answer above to continue</span>}
        </>
      )}
    >
      <p className="mb-5 text-ink2">You can change all of this later in Settings.</p>
      <div className="mb-6 flex flex-col gap-3">
        {LOOK_ROWS.map((row) => (
          <div key={row.key} role="radiogroup" aria-label={row.label} className="flex flex-wrap items-center gap-2">
            <span aria-hidden="true" className="w-24 shrink-0 text-ink2">{row.label}</span>
            {row.choices.map(([value, label]) => (
              <Choice
                key={value}
                name={row.key}
                value={value}
                label={label}
                checked={row.shown(settings[row.key]) === value}
                onChoose={(v) => write(row.key, v)}
              />
            ))}
          </div>
        ))}
      </div>

      <section className="rounded-xl border border-edge p-4">
        <div className="flex gap-3">
          <HandHeart size={24} strokeWidth={1.6} aria-hidden="true" className="mt-0.5 shrink-0 text-brand" />
          <div>
            <h2 id={titleId} className="font-semibold">Let me know you're here</h2>
            <p className="mt-1 text-ink2">
              Quillmere is free, and I build it in my spare time. I can't see who uses it, by design. If you say yes,
              your copy sends one anonymous signal a day, and I see a number go up by one. That number is what keeps me
              maintaining it.
            </p>
            <p className="mt-1 text-ink2">No name, no address, no mail. <span className="italic">Mara, who makes Quillmere</span></p>
          </div>
        </div>
        <div className="mt-3 flex flex-wrap items-center gap-2">
          <div role="radiogroup" aria-labelledby={titleId} className="flex gap-2">
            <Choice name="usage_stats" value="on" label="Count me in" checked={answer === 'yes'} onChoose={(v) => write('usage_stats', v)} />
            <Choice name="usage_stats" value="off" label="No, thanks" checked={answer === 'no'} onChoose={(v) => write('usage_stats', v)} />
          </div>
          <Button variant="ghost" className="ml-auto" aria-expanded={unfolded} aria-controls={foldId} onClick={() => setUnfolded(!unfolded)}>
            {unfolded ? 'Hide what is sent' : 'See what is sent'}
          </Button>
        </div>
        {unfolded && (
          <div id={foldId} className="mt-3 rounded-lg bg-canvas p-3 text-[13px]">
            <p className="mb-2 font-semibold">Everything the request contains</p>
            <ul className="flex flex-wrap gap-1.5">
              {SENT_ITEMS.map((item) => <li key={item} className="rounded-full bg-chip px-2.5 py-0.5">{item}</li>)}
            </ul>
            <p className="mt-2 flex items-center gap-1.5 text-ink2">
              <Lock size={14} strokeWidth={1.6} aria-hidden="true" />
              Never your name, address, mail or any identifier.{' '}
              <LinkButton onClick={() => openPage(PROJECT.privacy)}>Privacy page</LinkButton>
            </p>
          </div>
        )}
      </section>
    </Step>
  );
}

function Keys({ keys, children }: { keys: string; children: ReactNode }) {
  return (
    <li className="flex items-center gap-3">
      <kbd className="min-w-[6.5rem] rounded-md border border-edge bg-chip px-2 py-0.5 text-center font-sans text-[13px]">{keys}</kbd>
      <span>{children}</span>
    </li>
  );
}

function ReadyStep({ heading, back, finish }: { heading: HeadingRef; back: () => void; finish: () => void }) {
  const hasAccounts = useApp((s) => s.accounts.length > 0);
  const mod = isMacAgent(navigator.userAgent) ? '⌘' : 'Ctrl';
  return (
    <Step
      heading={heading}
      step={3}
      title="You're all set"
      top={<CircleCheck size={44} strokeWidth={1.4} aria-hidden="true" className="mb-3 text-brand" />}
      buttons={<><Back onClick={back} /><Button variant="primary" onClick={finish}>Open my inbox</Button></>}
    >
      <p className="mb-5 text-ink2">
        {hasAccounts
          ? 'Your mail is downloading in the background. The newest messages appear first; older ones follow.'
          : 'Add an account any time from Settings, under Accounts.'}
      </p>
      <ul className="mb-6 flex flex-col gap-2">
        <Keys keys={`${mod} K`}>Search all your mail</Keys>
        <Keys keys={`${mod} N`}>Write a new message</Keys>
        <Keys keys="Right-click">Block a sender, snooze, move or view the source</Keys>
      </ul>
      <section className="flex gap-3 rounded-xl border border-edge p-4">
        <Heart size={22} strokeWidth={1.6} aria-hidden="true" className="mt-0.5 shrink-0 text-danger" />
        <div>
          <h2 className="font-semibold">Quillmere is free. Sponsors keep it that way.</h2>
          <p className="mt-1 mb-3 text-ink2">
            No ads and no data to sell. If Quillmere becomes your daily mail app, a few dollars a month pays for the
            time to fix bugs and for signed installers.
          </p>
          <Button onClick={() => openPage(PROJECT.sponsor)}>
            <Heart size={16} strokeWidth={1.6} aria-hidden="true" className="text-danger" /> Sponsor on GitHub
          </Button>
        </div>
      </section>
    </Step>
  );
}

function SampleCard({ children, shifted }: { children: ReactNode; shifted?: boolean }) {
  return (
    <div className={`flex gap-3 rounded-xl border border-edge bg-card p-4 shadow-sm ${shifted ? 'translate-x-6' : ''}`}>
      {children}
    </div>
  );
}

/** Three sample messages beside the steps; decoration only, hidden from assistive technology. */
function SampleColumn() {
  return (
    <aside
      aria-hidden="true"
      className="hidden w-[44%] max-w-[560px] shrink-0 flex-col justify-center gap-4 bg-canvas px-10 lg:flex"
    >
      <SampleCard>
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-soft text-on-soft"><Mail size={18} strokeWidth={1.6} /></span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="h-2 w-2 rounded-full bg-dot" />
            <span className="font-semibold">Lena Hartmann</span>
            <span className="ml-auto text-[13px] text-brand">9:41</span>
          </div>
          <p className="truncate text-ink2">Photos from Saturday's hike</p>
        </div>
      </SampleCard>
      <SampleCard shifted>
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-chip text-[13px] font-semibold">PS</span>
        <div className="min-w-0 flex-1">
          <p className="font-semibold">PayFlow Security Department</p>
          <p className="truncate text-ink2">Your account has been suspended</p>
          <span className="mt-1.5 inline-flex items-center gap-1 rounded-full bg-warn px-2 py-0.5 text-[12px] font-semibold text-on-warn">
            <ShieldAlert size={13} strokeWidth={1.8} /> Sender not confirmed
          </span>
        </div>
      </SampleCard>
      <SampleCard>
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-chip text-[13px] font-semibold">WD</span>
        <div className="min-w-0 flex-1">
          <p className="font-semibold">Weekly digest</p>
          <p className="truncate text-ink2">Ten stories worth your Sunday</p>
          <span className="mt-1.5 inline-flex items-center gap-1 rounded-full bg-soft px-2 py-0.5 text-[12px] font-semibold text-on-soft">
            <EyeOff size={13} strokeWidth={1.8} /> 2 trackers removed
          </span>
        </div>
      </SampleCard>
    </aside>
  );
}
