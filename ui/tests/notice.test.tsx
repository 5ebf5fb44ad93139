// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { NoticeBar } from '../src/frame/NoticeBar';
import { Guard } from '../src/frame/Guard';
import { appStore } from '../src/store/app';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  act(() => appStore.getState().dismissToast());
  vi.useRealTimers();
});

const advance = (ms: number) => act(() => { vi.advanceTimersByTime(ms); });

describe('notice bar', () => {
  it('counts down to Sending…, hides Undo at zero and goes 1.5 s later', () => {
    const undo = vi.fn();
    render(<NoticeBar />);
    act(() => appStore.getState().showToast('Sending', { label: 'Undo', run: undo }, Date.now() + 10_000));
    expect(screen.getByRole('status').textContent).toContain('Sending in 10 seconds');
    advance(8_999);
    expect(screen.getByRole('status').textContent).toContain('Sending in 2 seconds');
    advance(250);
    expect(screen.getByRole('status').textContent).toContain('Sending in 1 second');
    expect(screen.getByRole('button', { name: 'Undo' })).toBeTruthy();
    advance(1_000);
    expect(screen.getByRole('status').textContent).toContain('Sending…');
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull();
    // "Sending…" appeared at the 10 s tick; it stays 1.5 s from then.
    advance(1_200);
    expect(screen.queryByRole('status')).not.toBeNull();
    advance(100);
    expect(screen.queryByRole('status')).toBeNull();
    expect(undo).not.toHaveBeenCalled();
  });

  it('draws the true time left from its first frame, however long the bar has been there', () => {
    const { container } = render(<NoticeBar />);
    act(() => appStore.getState().showToast('Archived'));
    advance(59_000);
    act(() => appStore.getState().dismissToast());
    const seen: string[] = [];
    const observer = new MutationObserver(() => undefined);
    observer.observe(container, { subtree: true, childList: true, characterData: true, characterDataOldValue: true });
    act(() => appStore.getState().showToast('Sending', { label: 'Undo', run: () => {} }, Date.now() + 10_000));
    for (const r of observer.takeRecords()) {
      if (r.oldValue) seen.push(r.oldValue);
      r.addedNodes.forEach((n) => seen.push(n.textContent ?? ''));
      r.removedNodes.forEach((n) => seen.push(n.textContent ?? ''));
    }
    observer.disconnect();
    seen.push(screen.getByRole('status').textContent ?? '');
    const counts = seen.flatMap((t) => [...t.matchAll(/Sending in (\d+)/g)].map((m) => m[1]));
    expect(counts.length).toBeGreaterThan(0);
    expect(new Set(counts)).toEqual(new Set(['10']));
  });

  it('runs the action after dismissing, and ✕ dismisses', () => {
    render(<NoticeBar />);
    const run = vi.fn(() => expect(appStore.getState().toast).toBeNull());
    act(() => appStore.getState().showToast('3 messages archived', { label: 'Undo', run }));
    expect(screen.getByRole('status').textContent).toContain('3 messages archived');
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(run).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('status')).toBeNull();
    act(() => appStore.getState().showToast('Saved'));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('guard', () => {
  function Failing({ fail }: { fail: boolean }) {
    if (fail) throw new Error('bad row');
    return <p>drawn</p>;
  }

  it('shows the failure in place of the view, tries again, and clears on a new reset value', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { rerender } = render(<Guard name="This message" resetKey={1}><Failing fail /></Guard>);
    expect(screen.getByRole('alert').textContent).toContain('This message could not be shown.');
    expect(screen.getByRole('alert').textContent).toContain('bad row');
    expect(log).toHaveBeenCalledWith('This message failed to draw', 'bad row');

    rerender(<Guard name="This message" resetKey={1}><Failing fail={false} /></Guard>);
    expect(screen.queryByText('drawn')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('drawn')).toBeTruthy();

    rerender(<Guard name="This message" resetKey={1}><Failing fail /></Guard>);
    expect(screen.getByRole('alert')).toBeTruthy();
    rerender(<Guard name="This message" resetKey={2}><Failing fail={false} /></Guard>);
    expect(screen.getByText('drawn')).toBeTruthy();
    log.mockRestore();
  });
});
