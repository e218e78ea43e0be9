// What the host tells the page unasked: each event's name and its payload's type, in
// one table. The page subscribes through `on` in bridge.ts, typed from it;
// operations.test.ts checks the table against the host's own (src/bridge/events.h).

import type { Named } from './types';

function event<T extends keyof Named>(payload: T): { readonly payload: T } {
  return { payload };
}

export const events = {
  /** Every new board. */
  agents: event('Snapshot'),
  /** Show one agent (a status-bar entry or a notification was chosen). */
  focus: event('Focus'),
  /** The notification choices after a change (from the status-bar menu, or a pause ending). */
  quiet: event('QuietState'),
  /** The agents that began waiting with the latest board. */
  waiting: event('Agent[]'),
  /** How the board stands with the service. */
  connection: event('Connection'),
};

export type EventName = keyof typeof events;
export type PayloadOf<E extends EventName> = Named[(typeof events)[E]['payload']];

/** Every event's name and payload type name, as the host lists them. */
export function eventList(): Array<{ name: string; payload: string }> {
  return Object.entries(events).map(([name, e]) => ({ name, payload: e.payload }));
}
