// Written by the build target stream_events_module from the session stream's
// list of events (libs/tessaline-ui/tessaline_ui/events/stream_events.hpp);
// a test fails while this file differs from what the list writes. Edit the
// list, never this file.
//
// Every event the session stream sends whose id moves the page's resume
// position: the page listens for each by name and notes its id, whether or
// not it draws it.
export const STREAM_EVENTS = Object.freeze([
  'hello',
  'ready',
  'events_dropped',
  'drawn_already',
  'stream_resume_gap',
  'stream_refused',
  'account_update',
  'stream_turn',
  'stream',
  'status_update',
  'status_dot_update',
  'cost_update',
  'ctx_update',
  'piece',
  'catchup_complete',
  'goal_update',
  'boundary',
  'boundary_reset',
  'boundary_rebase',
  'permissions_pushed',
  'permissions_update',
]);
