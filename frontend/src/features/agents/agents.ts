// What the Agents view works out from one agent or one activity line.

import { WAITING, plural, timeAgo } from '../../lib/format';
import type { Agent, LocalActivityLine } from '../../host/types';

const APPROVE = 'Approve: ';

/** The command an agent waits to have approved, or "" when it waits for none. */
export function pendingApproval(agent: Pick<Agent, 'state' | 'task'>): string {
  if (agent.state !== WAITING || !agent.task?.startsWith(APPROVE)) return '';
  return agent.task.slice(APPROVE.length);
}

/** "2 files · 5m", "1 file · 3h", "5m", or "" for an agent without files or age. */
export function sideText(agent: Pick<Agent, 'files' | 'since'>, now?: number): string {
  const n = agent.files?.length ?? 0;
  const parts = [n > 0 ? plural(n, 'file', 'files') : '', timeAgo(agent.since, now)];
  return parts.filter((p) => p !== '').join(' · ');
}

/** Counts for the header; the three always add up to the number of agents. */
export function stateCounts(agents: readonly Pick<Agent, 'state'>[]) {
  let working = 0;
  let waiting = 0;
  for (const a of agents) {
    if (a.state === 'working') working++;
    else if (a.state === WAITING) waiting++;
  }
  return { working, waiting, other: agents.length - working - waiting };
}

const kindLabels: Record<string, string> = {
  'turn-start': 'Started a turn',
  waiting: 'Waiting for you',
  'turn-end': 'Finished a turn',
  'session-end': 'Session ended',
};
const toolLabels: Record<string, string> = {
  command: 'Requested a command',
  edit: 'Requested an edit',
  read: 'Requested a read',
};

export function localActivityLabel(line: Pick<LocalActivityLine, 'kind' | 'tool'>): string {
  if (Object.hasOwn(kindLabels, line.kind)) return kindLabels[line.kind];
  return line.tool && Object.hasOwn(toolLabels, line.tool) ? toolLabels[line.tool] : 'Requested a tool';
}
