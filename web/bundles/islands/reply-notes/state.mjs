// What the notes script keeps for the page: its observer of the turn
// list, the reconcile pending and what the changes it waits for touched,
// the offer and the box open, drafts of boxes
// closed without saving, and its timers.
export var state = {
  observer: null,
  watched: null,
  frame: 0,
  touched: [],
  busy: false,
  box: null,
  offer: null,
  drafts: {},
  pointerDown: false,
  settleTimer: 0,
  currentTimer: 0,
};
