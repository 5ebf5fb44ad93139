import { Component, type ReactNode } from 'react';
import { Button } from '../controls/controls';

interface Props {
  name: string;
  resetKey: unknown;
  children: ReactNode;
}

interface State {
  error: string | null;
  resetKey: unknown;
}

function describe(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Shows a message in place of a view that failed to draw, instead of a blank window. */
export class Guard extends Component<Props, State> {
  state: State = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(e: unknown): Partial<State> {
    return { error: describe(e) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.resetKey ? { error: null, resetKey: props.resetKey } : null;
  }

  componentDidCatch(e: unknown) {
    console.error(`${this.props.name} failed to draw`, describe(e));
  }

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div role="alert" className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center">
        <p className="font-semibold">{this.props.name} could not be shown.</p>
        <p className="selectable text-ink2">{this.state.error}</p>
        <Button onClick={() => this.setState({ error: null })}>Try again</Button>
      </div>
    );
  }
}
