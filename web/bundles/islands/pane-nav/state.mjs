// What the pane navigation keeps for the life of the page: the link base,
// the wide-window query, what is on screen, the navigation under way, the
// files the page has run or fetched and the look ahead. Set up by the entry
// when the script starts; one object the modules share.
export var pn = {
  // The link base without its trailing "/".
  base: '',
  // The (min-width: 861px) query, or null.
  wide: null,
  // What is on screen now: its address, frame, top-bar section, session,
  // and the files the pane on screen named (those of the whole load are in
  // its markup).
  shown: { address: '', shell: 'page', nav: null, session: null, sheets: [], scripts: [] },
  signingOut: false,
  // The navigation under way: its number (a later one makes earlier answers
  // void), its request's controller and a pane's retry timer.
  navigation: 0,
  controller: null,
  retryTimer: null,
  // Scripts this page has run, by path, and sheets fetched, by address.
  ran: {},
  fetchedSheets: {},
  aheadTimer: null,
  aheadRun: 0,
};
