// Settings, Sponsor: asks users to support the project.
import { Heart } from 'lucide-react';
import { Button, LinkButton } from '../controls/controls';
import { PROJECT, openPage } from './projectLinks';

export function SponsorPage() {
  return (
    <div className="flex gap-4">
      <span className="flex h-12 w-12 shrink-0 items-center justify-center rounded-full bg-danger/10 text-danger">
        <Heart size={24} strokeWidth={1.6} aria-hidden="true" />
      </span>
      <div className="flex flex-col gap-3">
        <h2 className="font-semibold">Quillmere is free. Sponsors keep it that way.</h2>
        <p className="text-ink2">
          No ads and no data to sell. If Quillmere is your daily mail app, a few dollars a month pays for the time to fix
          bugs, answer security reports and keep up with mail providers, and for signed installers on Windows and macOS.
        </p>
        <div>
          <Button onClick={() => openPage(PROJECT.sponsor)}>
            <Heart size={16} strokeWidth={1.6} aria-hidden="true" className="text-danger" /> Sponsor on GitHub
          </Button>
        </div>
        <p className="text-ink2">
          Not able to sponsor? A star on{' '}
          <LinkButton onClick={() => openPage(PROJECT.repository)}>GitHub</LinkButton>{' '}
          helps others find Quillmere, and costs nothing.
        </p>
      </div>
    </div>
  );
}
