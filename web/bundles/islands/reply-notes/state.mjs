// What the notes script keeps for the page: its observer of the turn
// list, the reconcile pending, the offer and the box open, drafts of boxes
// closed without saving, and its timers.
export var state = {
  observer: null,
  watched: null,
  frame: 0,
  busy: false,
  box: null,
  offer: null,
  drafts: {},
  pointerDown: false,
  settleTimer: 0,
  currentTimer: 0,
};
