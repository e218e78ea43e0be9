// Replies to requests that are sent again and again (a feed polled, a report for a new
// board, a search as typed) may arrive out of order. One rule for all of them: a reply is
// shown only if no reply to a later request has been shown, and the requests have not
// been dropped since it was sent.

export interface ReplyOrder {
  /** Marks a request sent; its result tells, when the reply comes, whether to show it. */
  ask(): () => boolean;
  /** Drops every reply still on its way (the view moved on, or went away). */
  drop(): void;
}

export function replyOrder(): ReplyOrder {
  let sent = 0;
  let shown = 0;
  let dropped = 0;
  return {
    ask() {
      const n = ++sent;
      return () => {
        if (n <= dropped || n < shown) return false;
        shown = n;
        return true;
      };
    },
    drop() {
      dropped = sent;
    },
  };
}
