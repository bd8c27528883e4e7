// What the chat script keeps for the life of the page, across the chats a
// pane swaps in and the times the script runs: whether its document
// listeners are on, the pending swipe and load-older swap, and the state of
// the chat mounted now (`mount`).
function fresh() {
  return { listening: false, swipe: null, olderFirst: null, mount: null };
}

export var page =
  typeof window === 'undefined'
    ? fresh()
    : window.__tessalineChatViewPage || (window.__tessalineChatViewPage = fresh());
