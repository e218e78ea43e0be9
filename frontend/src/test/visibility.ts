// Makes the document hidden or shown the way a browser or WebKitGTK does: the state
// changes first, then `visibilitychange` fires on the document.

export function setPageVisible(visible: boolean): void {
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => (visible ? 'visible' : 'hidden'),
  });
  document.dispatchEvent(new Event('visibilitychange'));
}

/** Puts the document's own state back (a test may leave it hidden). */
export function resetPageVisible(): void {
  delete (document as unknown as Record<string, unknown>).visibilityState;
}
