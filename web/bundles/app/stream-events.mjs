// Every event the session stream sends; each one that carries an id moves
// the resume position, whether or not the page draws it.
export const STREAM_EVENTS = ['hello', 'ready', 'events_dropped', 'drawn_already', 'stream_resume_gap', 'stream_refused',
  'account_update', 'stream_turn', 'stream', 'status_update', 'status_dot_update', 'cost_update', 'ctx_update',
  'piece', 'catchup_complete', 'goal_update', 'boundary', 'boundary_reset', 'boundary_rebase', 'session_renamed',
  'permissions_pushed', 'permissions_update'];
