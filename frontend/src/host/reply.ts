// A host reply, decoded in one place for both transports: the window's message handler
// and varko-web's HTTP both answer with an envelope, {result} or {error: {kind, message}}.

/** A failed call. Its message is what the page shows: "Kind: message". */
export class BridgeError extends Error {
  constructor(
    readonly kind: string,
    readonly detail: string,
  ) {
    super(`${kind}: ${detail}`);
    this.name = 'BridgeError';
  }
}

/** The text the page shows for a failure of any kind. */
export function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

interface Envelope {
  result?: unknown;
  error?: { kind?: unknown; message?: unknown };
}

/** Whether a decoded body carries an error; such a body is decoded whatever its HTTP status. */
export function carriesError(body: unknown): boolean {
  const error = (body as Envelope | null)?.error;
  return !!error && typeof error === 'object';
}

/** The result an envelope carries; throws its error as a BridgeError. */
export function decodeReply(body: unknown): unknown {
  const reply = (body ?? {}) as Envelope;
  if (carriesError(reply)) {
    throw new BridgeError(String(reply.error!.kind ?? 'Error'), String(reply.error!.message ?? ''));
  }
  return reply.result;
}
