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
  /** To a new page after the window's page rested: the last `state` the page sent. */
  restore: event('PageState'),
};

/** What the page tells the host unasked (the desktop window; varko-web has no use for them). */
export const pageEvents = {
  /** What the page needs to come back as it was after a rest, as the user changes it. */
  state: event('PageState'),
};

export type EventName = keyof typeof events;
export type PayloadOf<E extends EventName> = Named[(typeof events)[E]['payload']];
export type PageEventName = keyof typeof pageEvents;
export type PagePayloadOf<E extends PageEventName> = Named[(typeof pageEvents)[E]['payload']];

/** Every event's name and payload type name, as the host lists them. */
export function eventList(): Array<{ name: string; payload: string }> {
  return Object.entries(events).map(([name, e]) => ({ name, payload: e.payload }));
}

/** Every page event's name and payload type name, as the host lists them. */
export function pageEventList(): Array<{ name: string; payload: string }> {
  return Object.entries(pageEvents).map(([name, e]) => ({ name, payload: e.payload }));
}
