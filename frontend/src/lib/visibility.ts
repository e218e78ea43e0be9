// Whether anyone can see the page. WebKitGTK marks the document hidden when the board
// window is hidden (closed to the status bar), and browsers do for a background tab; while
// hidden the page keeps what arrives but draws nothing, runs no timers and asks for nothing.

import { useEffect, useState } from 'preact/hooks';

export function pageVisible(doc: Document = document): boolean {
  return doc.visibilityState !== 'hidden';
}

/** Calls `handler` with the new state on every change; returns the function that stops it. */
export function onVisibilityChange(handler: (visible: boolean) => void, doc: Document = document): () => void {
  const listener = () => handler(pageVisible(doc));
  doc.addEventListener('visibilitychange', listener);
  return () => doc.removeEventListener('visibilitychange', listener);
}

/** True while the page can be seen; the component redraws when that changes. */
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(pageVisible);
  useEffect(() => {
    setVisible(pageVisible());
    return onVisibilityChange(setVisible);
  }, []);
  return visible;
}

/**
 * Notes on the console in which frame after the page was shown the latest board was on
 * screen: a frame's callbacks run before it is painted, so "frame 1" means the first
 * frame the user sees already holds it. The desktop benchmark reads the line (the shell
 * writes console messages out only when asked to).
 */
export function reportDrawOnShow(
  latestAt: () => string | undefined,
  drawnAt: () => string | undefined,
  maxFrames = 10,
): void {
  const start = performance.now();
  let frame = 0;
  const check = () => {
    frame++;
    const ms = (performance.now() - start).toFixed(1);
    if (drawnAt() === latestAt()) {
      console.debug(`varko: shown; latest board drawn in frame ${frame} (${ms} ms)`);
    } else if (frame < maxFrames) {
      requestAnimationFrame(check);
    } else {
      console.debug(`varko: shown; latest board not drawn within ${maxFrames} frames (${ms} ms)`);
    }
  };
  requestAnimationFrame(check);
}

/**
 * Notes on the console when a page that starts shown first has the latest board on screen,
 * as the wall-clock time in milliseconds: the desktop benchmark times the show of a page
 * that rested from the click that asked for it. Gives up after `maxFrames` frames.
 */
export function reportDrawOnStart(
  latestAt: () => string | undefined,
  drawnAt: () => string | undefined,
  maxFrames = 600,
): void {
  let frame = 0;
  const check = () => {
    frame++;
    const latest = latestAt();
    if (latest !== undefined && drawnAt() === latest) {
      console.debug(`varko: started; latest board drawn at ${Math.round(performance.timeOrigin + performance.now())}`);
    } else if (frame < maxFrames) {
      requestAnimationFrame(check);
    }
  };
  requestAnimationFrame(check);
}
