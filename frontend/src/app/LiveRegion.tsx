import { useEffect, useState } from 'preact/hooks';
import { onAnnounce, type Announcement } from '../lib/announce';

/**
 * The page's polite live region. It is on the page from the start (regions that
 * appear together with their text are often not read) and shows only the latest
 * announcement; a new node per announcement makes a repeated text heard again.
 */
export function LiveRegion() {
  const [said, setSaid] = useState<Announcement | null>(null);
  useEffect(() => onAnnounce(setSaid), []);
  return (
    <div class="sr-only" role="status" aria-live="polite">
      {said && (
        // The desktop window reads the region out itself; data-announce tells it which
        // texts wait for the window to have the focus.
        <span key={said.n} data-announce={said.whileFocused ? 'focused' : undefined}>
          {said.text}
        </span>
      )}
    </div>
  );
}
