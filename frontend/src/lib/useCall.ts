// Host calls that are asked again and again (a feed polled, a report for every new
// board, rules for the repository picked, a search as typed) may be answered out of
// order. One rule for all of them:
//  - a call that asks something else (another key) supersedes every call still under
//    way: their replies are ignored and they are aborted, where the transport can;
//  - a call that asks the same again leaves the earlier one running, and a reply is
//    shown unless a reply to a later call has been shown already. (Aborting a repeat
//    would starve a report that takes longer than the boards take to arrive.)
//  - `drop`, and the component going away, supersede every call under way.

import { useEffect, useState } from 'preact/hooks';

export interface Caller {
  /**
   * Sends a call through `send`, which hands `signal` to the host call. `onReply` or
   * `onError` runs when its answer arrives, unless the call was superseded meanwhile.
   */
  run<T>(
    key: unknown,
    send: (signal: AbortSignal) => Promise<T>,
    onReply: (value: T) => void,
    onError?: (err: unknown) => void,
  ): void;
  /** Supersedes every call under way (the view moved on, or went away). */
  drop(): void;
}

interface UnderWay {
  n: number;
  abort: AbortController;
}

export function caller(): Caller {
  let sent = 0;
  let shown = 0;
  let key: unknown;
  const underWay = new Set<UnderWay>();
  const drop = () => {
    for (const c of underWay) c.abort.abort();
    underWay.clear();
  };
  return {
    run(k, send, onReply, onError = () => {}) {
      if (!Object.is(k, key)) drop();
      key = k;
      const call: UnderWay = { n: ++sent, abort: new AbortController() };
      underWay.add(call);
      const settle = (show: () => void) => {
        if (!underWay.delete(call) || call.n < shown) return;
        shown = call.n;
        show();
      };
      send(call.abort.signal).then(
        (value) => settle(() => onReply(value)),
        (err) => settle(() => onError(err)),
      );
    },
    drop() {
      drop();
      key = undefined;
    },
  };
}

/** A `caller` for one component, which drops its calls when the component goes away. */
export function useCall(): Caller {
  const [c] = useState(caller);
  useEffect(() => () => c.drop(), []);
  return c;
}
